// Linked into the static program only, with the start-up objects' calls of the frame registry
// redirected here (-Wl,--wrap, runtime/CMakeLists.txt). The static start-up code registers the
// program's whole unwind table with the registry, and the unwinder searches registered tables
// first: the first exception thrown in every new process (each subshell and pipeline member of the
// shell) then sorts all of it, about a millisecond. Unregistered, the unwinder finds the table
// through the program header instead and bisects the eh-frame header's sorted index in place.
extern "C" void __wrap___register_frame_info(const void *, void *) {}

extern "C" void *__wrap___deregister_frame_info(const void *)
{
    return nullptr;
}
