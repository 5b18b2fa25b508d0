// In the sanitizer build: no leak report at exit. quillon leaves its memory to process exit by
// design, and the leak checker cannot run without /proc (chroots, fresh PID namespaces), where it
// would turn an applet's exit status into a failure of its own.
#ifdef GATEWAY_SANITIZE
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
#endif
