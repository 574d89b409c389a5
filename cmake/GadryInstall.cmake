# Install rules: the shared library, the public header, the runner and the
# sample programs, a CMake package (find_package(gadryScript) gives the
# imported target gadryScript::gadryScript) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(gadryScript PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/engine/include/gadryScript.h)
target_include_directories(gadryScript INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS gadryScript EXPORT gadryScriptTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Run paths. The programs find the engine in the library folder beside their
# own (build/bin and build/lib in the build tree, the prefix's folders when
# installed); the libraries look beside themselves. The build tree uses the
# same relative paths as the installation: a build run path that is changed
# at install time is padded with an empty entry, which the loader takes as
# the working directory (libraries would be looked for, and could be picked
# up, wherever a program is started).
set(GADRY_PROGRAM_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
if(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  list(APPEND GADRY_PROGRAM_RPATH "$ORIGIN/../lib")
endif()
foreach(program gadry hostdemo exprdemo)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES
      INSTALL_RPATH "${GADRY_PROGRAM_RPATH}"
      BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(library gadryScript dlldemo)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  endif()
endforeach()
# The sample library goes beside the engine, where scripts' __importdll
# looks for it, with the library it links against.
foreach(library dlldemo opends60)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

set(GADRY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gadryScript)
install(EXPORT gadryScriptTargets
  NAMESPACE gadryScript::
  DESTINATION ${GADRY_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/gadryScriptConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/gadryScriptConfig.cmake
  INSTALL_DESTINATION ${GADRY_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/gadryScriptConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/gadryScriptConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/gadryScriptConfigVersion.cmake
  DESTINATION ${GADRY_CMAKE_DIR})

# The pkg-config file finds the prefix relative to its own place, so the
# installed tree can be moved or installed with --prefix.
file(RELATIVE_PATH GADRY_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" GADRY_PC_UP "${GADRY_PC_UP}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/gadryScript.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/gadryScript.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gadryScript.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Used in place of find_package when the project is a subdirectory.
add_library(gadryScript::gadryScript ALIAS gadryScript)

# The user documents.
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/docs/language.md
  ${PROJECT_SOURCE_DIR}/docs/embedding.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
