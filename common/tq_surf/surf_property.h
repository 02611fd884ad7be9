// The controller's messages that change surfs after a page was built:
// properties, layout rectangles, rotations, scale rectangles, animation
// batches, jogs, re-initialisation, redraw and sorting (the codes of
// surf_messages.h from 20117 on).
//
// Threads: called on the thread that dispatches controller messages. Every
// message runs under the root's render lock, so the main thread never draws
// or routes input through a half-changed tree; the animation lock nests
// inside it where animations start. The one exception is the animation
// batch 20121: it holds the render lock only while it starts the batch,
// then blocks the calling thread (without any lock) while the batch plays,
// so that the next message is handled after it.
#pragma once

#include <cstdint>

class CSurf;
class CTQMSG;

// Smallest animation-batch entry on the wire: kind, flags, reserved, surf
// id, a rectangle, A and B (the delay is optional). A count that more
// entries than this could fit into the bytes left cannot be real.
constexpr int kMinBatchEntryBytes = 40;

// True for the codes HandleSurfPropertyMessage takes.
bool IsSurfPropertyMessage(uint16_t code);

// Reads the message's items from the start of its data (first word + 1
// items unless the code takes one), finds each item's surf from `root` and
// calls the operation of the code. A missing surf ends the message, except
// for 20154 and 21215, whose items have a known size and are skipped; so
// does a failed read. Returns 1 when the whole message was handled, 0 when
// it ended early, -1 for a code it does not take.
int HandleSurfPropertyMessage(CSurf* root, CTQMSG* msg);
