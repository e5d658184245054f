#pragma once

namespace TMB::Memory {

// Hands the memory the allocator keeps after frees back to the system: the calling thread's cache and
// every arena's unused pages (the huge-page arena's among them). Called once a closed document and its
// windows are gone, so that closing a large document shrinks the process at once instead of after the
// allocator's own delay. Takes a few milliseconds; changes nothing any live object holds.
void TMBReturnFreedMemory();

} // namespace TMB::Memory
