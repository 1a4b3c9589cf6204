// Vorbis comments ("KEY=value", UTF-8) as tags: the one reading of their keys, for the comments of
// an Ogg Vorbis stream and for the VORBIS_COMMENT metadata block of a FLAC file, which is read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/audio_decoder.h"
#include "platform/os/status.h"

// Takes one comment into tags: TITLE, ARTIST, ALBUM, ALBUMARTIST, COMPOSER and GENRE (any case)
// fill their field while it is empty, the value ending at a NUL; other keys and text without '='
// are ignored.
void vorbis_comment_tag(std::string_view comment, AudioTags& tags);

// Takes the comments of a VORBIS_COMMENT block's body (little-endian vendor length, vendor, count,
// then length-prefixed comments) into tags, reading nothing outside body[0, size). Empty when every
// length fits the block; else what runs past it (the comments before it are taken).
std::string vorbis_comment_block_tags(const uint8_t* body, size_t size, AudioTags& tags);

// The tags of the FLAC file at path from its VORBIS_COMMENT metadata block (the file may start with
// an ID3v2 tag); none when it has no such block, nor when the file ends where a block would start
// (its audio then is missing, which decoding reports). Fails naming path with the system's reason
// when it cannot be read, or what is cut or damaged in its metadata (tags then cleared).
Status flac_read_tags(const std::string& path, AudioTags& tags);
