// The audio file thread: writes recordings and reads prompts for the media
// side. Until the audio files are built it only waits on its semaphore, so
// the thread exists and costs nothing. Never returns.
#pragma once

#include "core/mutex.h"

// Signalled for every queued file job.
inline semaphore audio_file_semaphore;

inline void* audio_func(void*) {
    for (;;) audio_file_semaphore.wait();
    return nullptr;
}
