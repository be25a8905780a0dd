/* Stands in for a graphics driver that something other than the host loads after start-up: it
   faults on a thread of its own, either by a bad store or by sending SIGSEGV to that thread. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Read through a volatile, so the compiler neither sees nor warns about the bad address. */
static volatile int* volatile bad_address = (volatile int*)64;

static void* fault_thread(void* how) {
    if (how != NULL) {
        syscall(SYS_tgkill, getpid(), gettid(), SIGSEGV);
    } else {
        *bad_address = 1;
    }
    return NULL;
}

/* Runs the thread and waits for it; returns only when no fault ended the process. */
__attribute__((visibility("default"))) void crash_driver_fault(int by_tgkill) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, fault_thread, by_tgkill ? (void*)1 : NULL) == 0) {
        pthread_join(thread, NULL);
    }
}
