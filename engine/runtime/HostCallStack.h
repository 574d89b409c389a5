// Arguments that a host pushes onto an idle state for a host-requested call
// (gadry_callFunc). They start at cell 0, where the seven compiler
// temporaries lie (scratch cells that every call resets); the first push
// that would reach a real global cell moves the cells pushed so far above
// the globals, so that the pushes and the call's frame never cover a global.
#pragma once

namespace GADRY_SCRIPT {

class RuntimeState;

// Call before each push of a host entry point.
void makeRoomForHostPush(RuntimeState& state);

} // namespace GADRY_SCRIPT
