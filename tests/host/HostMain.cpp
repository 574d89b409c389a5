/*
 * Registers HostEnvironment with GoogleTest during static initialisation, before the tests run.
 */
#include "HostTestSupport.h"

namespace {
const auto* const environment = ::testing::AddGlobalTestEnvironment(new hosttest::HostEnvironment);
}
