// The audio file thread's wake-up: signalled for every queued file job.
// The thread itself (audio_func) is in media/audio_file_jobs.h.
#pragma once

#include "core/mutex.h"

// Signalled for every queued file job.
inline semaphore audio_file_semaphore;
