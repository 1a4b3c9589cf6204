// Decoding the audio files an image refers to into temporary files of raw CD audio, and removing
// those files when the job ends.
#pragma once

#include <cstddef>

#include "image/disc_image.h"
#include "core/job_context.h"

// Called before each file with the files decoded so far, the number to decode and the file's path;
// a non-zero return stops before that file.
typedef int (*DecodeProgress)(void* context, int done, int total, const char* path);

// Decodes every file with needs_decoding 1, in order, into "<temp_folder>/kstrack%02d.pcm" (by
// the file's index in the image): 16-bit little-endian stereo frames, zero-padded to whole 2352-byte
// sectors. Each decoded entry then points at its temporary file (temporary 1, needs_decoding 0,
// size its length, audio_frames the frames before the padding). Success when all are decoded (or none needed it); E_ABORT when progress asked
// to stop, or cancel's flag was set while a file was being decoded; otherwise a failure naming
// the file it concerns (the audio file, or the temporary file with the write's reason). The file
// being written is deleted on failure or cancel; files finished earlier stay for
// disc_image_remove_temp_files.
Status disc_image_decode_audio_files(DiscImage* image, const char* temp_folder, DecodeProgress progress,
                                     void* context, const JobContext* cancel = nullptr);

// Deletes the file of every entry with temporary 1 (failures ignored), clears the flag, and removes
// the private folder decode_image_audio made for them once it is empty. Safe to call again.
void disc_image_remove_temp_files(DiscImage* image);

// The job step before an image with audio files is read: removes the folders that killed processes
// left, then decodes them into a new private folder (0700, named with the process id), logging
// progress and failures. JOB_OK, JOB_CANCELLED or JOB_FAILED; on anything but
// JOB_OK no temporary file or folder is left behind.
JobResult decode_image_audio(DiscImage* image, const JobContext* ctx);

// The progress callback of decode_image_audio (context: the JobContext): reports "Decoding <path>"
// in PHASE_PREPARING at done / total percent (-1 when total is 0); returns 1 once cancelled.
int decode_progress(void* context, int done, int total, const char* path);
