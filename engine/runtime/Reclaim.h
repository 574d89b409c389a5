// Reclaiming what no live value can reach, so that a state run again and
// again keeps a bounded size. Between runs the live values are the stack
// cells in use (the globals at least), the RetVal register, the chunk of the
// last New, the chunks that the program names by number, the chunks still
// counted as allocated, queued or recorded in a reference map, and, through
// their cells, every chunk those reach. Then:
// - string-table entries added at run time that no live value designates are
//   released, and a later append takes their positions again; the program's
//   literals are never released, and entries are never moved, so every live
//   value (and the sharing that SetChar relies on) designates what it did;
// - an unreachable chunk collected while still counted gives its memory
//   back (nothing can read it any more) and its count goes to 0;
// - the slot of an unreachable chunk that linking or loading did not place
//   (the program's declared chunks keep their numbers) is released for a later New, returned object or wrapped host pointer. The
//   memory of a wrapped host pointer stays with the host.
#pragma once

namespace GADRY_SCRIPT {

class RuntimeState;

// During a run (at a string instruction, before it appends): releases the
// string-table entries added at run time that no value designates: none of
// the stack cells in use, RetVal, the cells of any chunk (reachable or not),
// what looks like a string cell in raw chunk memory (cells copied there as
// bytes) or an instruction's operand. Memory that only wraps a host pointer
// is the host's and is not read. Nothing else changes (no chunk, no count, no
// memory figure), and live entries stay where they are. Called when the
// table says it is due, by the instructions and by traces alike (a trace
// leaves before such an instruction), so that a run makes and releases the
// same entries either way.
void releaseUnreachableStrings(RuntimeState& state);

// Always reclaims. Only for an idle state (no run in progress).
void reclaimUnreachable(RuntimeState& state);
// Reclaims when the string and chunk tables have grown by at least half
// their size (and by 1024 entries) since the last reclaim, so that the
// marking costs a constant per added entry. Does nothing while a run is in
// progress.
void reclaimIfGrown(RuntimeState& state);

} // namespace GADRY_SCRIPT
