// Clang thread-safety annotations. Mutexes are base::Mutex / base::SharedMutex (base/mutex.h),
// which carry the capability attributes; guarded members carry GUARDED_BY(mu_) and functions that
// expect a lock to be held carry REQUIRES(mu_). The test build is clang with
// -Werror=thread-safety, so these are checked; with other compilers the macros expand to nothing.
#pragma once

#if defined(__clang__)
#define ES_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ES_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ES_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ES_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ES_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ES_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) ES_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) ES_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) ES_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ES_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ES_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ES_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ES_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ES_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ES_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ES_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ES_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ES_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ES_THREAD_ANNOTATION(no_thread_safety_analysis)
