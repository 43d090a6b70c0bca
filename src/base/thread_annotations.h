// Clang thread-safety annotations. Guarded members carry GUARDED_BY(mu_) and functions that expect
// a lock to be held carry REQUIRES(mu_), so clang's -Wthread-safety can check the locking; with
// other compilers the macros expand to nothing.
#pragma once

#if defined(__clang__)
#define ES_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ES_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) ES_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ES_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ES_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ES_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ES_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ES_THREAD_ANNOTATION(no_thread_safety_analysis)
