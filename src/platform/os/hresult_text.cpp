// The message tables of the IMAPI2 stand-in and of the system.
#include "platform/os/hresult_text.h"

#include <cstring>

#include "platform/os/imapi2_errors.h"

namespace {

// Turns an HRESULT into an English message by exact match in constant tables and, for codes that
// carry an errno, through the C library. A Message pairs one code with its text, and lookup scans
// a single table of them. The public functions each cover one group of codes, and
// hresult_message_text tries those groups in turn until one yields text. An empty string means "no
// text known" at every level, so control passes on by testing for emptiness instead of a status.
// Nothing is modified or remembered between calls.
struct Message {
  // Compared as a whole value, severity and facility included, so two codes that share only their
  // low 16 bits do not match each other.
  HRESULT code;
  // Points to a string literal, which lives as long as the program; lookup copies it into the
  // std::string it returns. It must be neither null, which std::string cannot be built from, nor
  // empty, which callers would take for "not found".
  const char* text;
};

// Holds the codes for drives, writing and erasing. The S_ entries are success codes that carry a
// notice, such as an adjusted write speed, so a caller that asks for text only after FAILED(hr)
// never gets to show them. Several codes share one sentence, for example the DF2DATA and DF2TAO
// forms of "write in progress", so a text cannot be traced back to a single code. The order of the
// entries matters only if a code is listed twice.
const Message kImapi2[] = {
    {S_IMAPI_SPEEDADJUSTED, "The requested write speed was not supported by the drive and the speed was adjusted."},
    {S_IMAPI_ROTATIONADJUSTED, "The requested rotation type was not supported by the drive and the rotation type was adjusted."},
    {S_IMAPI_BOTHADJUSTED, "The requested write speed and rotation type were adjusted."},
    {S_IMAPI_COMMAND_HAS_SENSE_DATA, "The device accepted the command but returned sense data, indicating an error."},
    {S_IMAPI_WRITE_NOT_IN_PROGRESS, "No write operation is currently in progress."},
    {E_IMAPI_REQUEST_CANCELLED, "The request was cancelled."},
    {E_IMAPI_RECORDER_REQUIRED, "The request requires a current disc recorder to be selected."},
    {E_IMAPI_BURN_VERIFICATION_FAILED, "The data written to the disc does not match the data that was sent."},
    {E_IMAPI_RECORDER_NO_SUCH_MODE_PAGE, "The device reported that the requested mode page (and type) is not present."},
    {E_IMAPI_RECORDER_MEDIA_NO_MEDIA, "There is no disc in the device."},
    {E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE, "The disc in the device is not compatible with this operation."},
    {E_IMAPI_RECORDER_MEDIA_UPSIDE_DOWN, "The disc in the device is upside down."},
    {E_IMAPI_RECORDER_MEDIA_BECOMING_READY, "The drive reported that it is in the process of becoming ready."},
    {E_IMAPI_RECORDER_MEDIA_FORMAT_IN_PROGRESS, "The disc is currently being formatted."},
    {E_IMAPI_RECORDER_MEDIA_BUSY, "The drive reported that it is performing a long-running operation."},
    {E_IMAPI_RECORDER_INVALID_MODE_PARAMETERS, "The drive reported that the combination of parameters is invalid."},
    {E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED, "The disc is write protected."},
    {E_IMAPI_RECORDER_NO_SUCH_FEATURE, "The feature page requested is not supported by the device."},
    {E_IMAPI_RECORDER_FEATURE_IS_NOT_CURRENT, "The feature page requested is supported, but is not marked as current."},
    {E_IMAPI_RECORDER_GET_CONFIGURATION_NOT_SUPPORTED, "The drive does not support GET CONFIGURATION."},
    {E_IMAPI_RECORDER_COMMAND_TIMEOUT, "The device failed to accept the command within the timeout period."},
    {E_IMAPI_RECORDER_DVD_STRUCTURE_NOT_PRESENT, "The DVD structure is not present."},
    {E_IMAPI_RECORDER_MEDIA_SPEED_MISMATCH, "The disc's rated speed is not acceptable for the drive."},
    {E_IMAPI_RECORDER_LOCKED, "The device is in use by another program and is locked for exclusive access."},
    {E_IMAPI_RECORDER_CLIENT_NAME_IS_NOT_VALID, "The client name is not valid."},
    {E_IMAPI_RECORDER_MEDIA_NOT_FORMATTED, "The disc is not formatted."},
    {E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE, "The device returned an invalid response."},
    {E_IMAPI_LOSS_OF_STREAMING, "The write failed because the drive did not receive data quickly enough to continue writing."},
    {E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE, "The write failed because the drive returned error information that could not be recovered from."},
    {E_IMAPI_DF2DATA_WRITE_IN_PROGRESS, "There is currently a write operation in progress."},
    {E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS, "There is no write operation currently in progress."},
    {E_IMAPI_DF2DATA_INVALID_MEDIA_STATE, "The requested operation is only valid with supported disc types."},
    {E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED, "The provided stream to write is not supported."},
    {E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA, "The provided stream to write is too large for the disc."},
    {E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, "Overwriting non-blank discs is not allowed without the overwrite option."},
    {E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED, "The current disc type is not supported."},
    {E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED, "This device does not support the operations required by this disc type."},
    {E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID, "The client name is not valid."},
    {E_IMAPI_DF2TAO_WRITE_IN_PROGRESS, "There is currently a write operation in progress."},
    {E_IMAPI_DF2TAO_WRITE_NOT_IN_PROGRESS, "There is no write operation currently in progress."},
    {E_IMAPI_DF2TAO_MEDIA_IS_NOT_PREPARED, "The requested operation is only valid when the disc has been prepared."},
    {E_IMAPI_DF2TAO_MEDIA_IS_PREPARED, "The requested operation is not valid while the disc is prepared."},
    {E_IMAPI_DF2TAO_PROPERTY_FOR_BLANK_MEDIA_ONLY, "The property cannot be changed once the disc has been written."},
    {E_IMAPI_DF2TAO_TABLE_OF_CONTENTS_EMPTY_DISC, "The table of contents cannot be retrieved from an empty disc."},
    {E_IMAPI_DF2TAO_MEDIA_IS_NOT_BLANK, "Only blank CD-R and CD-RW discs are supported."},
    {E_IMAPI_DF2TAO_MEDIA_IS_NOT_SUPPORTED, "Only blank CD-R and CD-RW discs are supported."},
    {E_IMAPI_DF2TAO_TRACK_LIMIT_REACHED, "CD-R and CD-RW discs support at most 99 tracks."},
    {E_IMAPI_DF2TAO_NOT_ENOUGH_SPACE, "There is not enough space left on the disc to add this audio track."},
    {E_IMAPI_DF2TAO_NO_RECORDER_SPECIFIED, "No recorder was specified."},
    {E_IMAPI_DF2TAO_INVALID_ISRC, "The ISRC is not valid."},
    {E_IMAPI_DF2TAO_INVALID_MCN, "The media catalog number is not valid."},
    {E_IMAPI_DF2TAO_STREAM_NOT_SUPPORTED, "The provided audio stream is not valid."},
    {E_IMAPI_DF2TAO_RECORDER_NOT_SUPPORTED, "This device does not support the operations required by this disc type."},
    {E_IMAPI_DF2TAO_CLIENT_NAME_IS_NOT_VALID, "The client name is not valid."},
    {E_IMAPI_ERASE_RECORDER_IN_USE, "The disc recorder is in use by another program."},
    {E_IMAPI_ERASE_ONLY_ONE_RECORDER_SUPPORTED, "Only one recorder can be erased at a time."},
    {E_IMAPI_ERASE_DISC_INFORMATION_TOO_SMALL, "The drive returned too little disc information."},
    {E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED, "The disc cannot be erased: it is not a rewritable disc."},
    {E_IMAPI_ERASE_RECORDER_NOT_SUPPORTED, "This device cannot erase discs."},
    {E_IMAPI_ERASE_CLIENT_NAME_IS_NOT_VALID, "The client name is not valid."},
};

// Holds the codes for building a file system image and importing one from a disc. It is kept apart
// from the table above so that imapi2fs_message_text answers for this group alone; a new code
// belongs in the table whose function should know it, while hresult_message_text finds it in
// either.
const Message kImapi2fs[] = {
    {IMAPI_E_FSI_INTERNAL_ERROR, "Internal error in the file system image."},
    {IMAPI_E_INVALID_PARAM, "A parameter is not valid."},
    {IMAPI_E_READONLY, "The file system image is read-only."},
    {IMAPI_E_NO_OUTPUT, "No output file system was specified."},
    {IMAPI_E_INVALID_VOLUME_NAME, "The volume name is not valid."},
    {IMAPI_E_INVALID_DATE, "The date is not valid."},
    {IMAPI_E_FILE_SYSTEM_NOT_EMPTY, "The file system must be empty for this function."},
    {IMAPI_E_NOT_FILE, "The item is not a file."},
    {IMAPI_E_NOT_DIR, "The item is not a folder."},
    {IMAPI_E_DIR_NOT_EMPTY, "The folder is not empty."},
    {IMAPI_E_NOT_IN_FILE_SYSTEM, "The item is not part of this file system image."},
    {IMAPI_E_INVALID_PATH, "The path is not valid."},
    {IMAPI_E_RESTRICTED_NAME_VIOLATION, "The name is not allowed in the file system."},
    {IMAPI_E_DUP_NAME, "An item with the same name already exists."},
    {IMAPI_E_NO_UNIQUE_NAME, "No unique name could be made for the item."},
    {IMAPI_E_ITEM_NOT_FOUND, "The item could not be found."},
    {IMAPI_E_FILE_NOT_FOUND, "The file could not be found."},
    {IMAPI_E_DIR_NOT_FOUND, "The folder could not be found."},
    {IMAPI_E_IMAGE_SIZE_LIMIT, "Adding the item would exceed the size limit of the image."},
    {IMAPI_E_IMAGE_TOO_BIG, "The image is too big for the free space on the disc."},
    {IMAPI_E_FILE_SYSTEM_CHANGE_NOT_ALLOWED, "The file systems of the image cannot be changed now."},
    {IMAPI_E_ISO9660_LEVELS, "ISO 9660 is limited to 8 levels of folders."},
    {IMAPI_E_TOO_MANY_FOLDERS, "ISO 9660 and Joliet hold at most 65,535 folders (their path tables number no more); UDF alone holds more."},
    {IMAPI_E_BOOT_IMAGE_DATA, "The boot image could not be read."},
    {IMAPI_E_BOOT_OBJECT_CONFLICT, "A boot object can only be added once."},
    {IMAPI_E_BOOT_EMULATION_IMAGE_SIZE_MISMATCH, "The emulation type does not match the size of the boot image."},
    {IMAPI_E_EMPTY_DISC, "The disc is empty."},
    {IMAPI_E_NO_SUPPORTED_FILE_SYSTEM, "The disc holds no supported file system."},
    {IMAPI_E_FILE_SYSTEM_NOT_FOUND, "The requested file system was not found on the disc."},
    {IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR, "The file system on the disc is not consistent."},
    {IMAPI_E_FILE_SYSTEM_FEATURE_NOT_SUPPORTED, "The file system on the disc uses a feature that is not supported."},
    {IMAPI_E_IMPORT_TYPE_COLLISION_FILE_EXISTS_AS_DIRECTORY, "A file on the disc has the name of a folder in the image."},
    {IMAPI_E_IMPORT_SEEK_FAILURE, "A seek failed while importing the disc's file system."},
    {IMAPI_E_IMPORT_READ_FAILURE, "A read failed while importing the disc's file system."},
    {IMAPI_E_DISC_MISMATCH, "The disc in the drive is not the disc the session was imported from."},
    {IMAPI_E_IMPORT_MEDIA_NOT_ALLOWED, "This disc type cannot be imported."},
    {IMAPI_E_UDF_NOT_WRITE_COMPATIBLE, "The UDF revision on the disc cannot be written by this image."},
    {IMAPI_E_INCOMPATIBLE_MULTISESSION_TYPE, "The multisession interface is not compatible with the disc."},
    {IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE, "No compatible multisession type was found for the disc."},
    {IMAPI_E_MULTISESSION_NOT_SET, "The multisession interface must be set before importing."},
    {IMAPI_E_IMPORT_TYPE_COLLISION_DIRECTORY_EXISTS_AS_FILE, "A folder on the disc has the name of a file in the image."},
};

// Holds general COM, storage and automation codes. Some of them, such as E_ACCESSDENIED
// (0x80070005), E_OUTOFMEMORY (0x8007000E) and E_INVALIDARG (0x80070057), lie in the same
// 0x8007xxxx range as wrapped errno values. Their entries here keep them from being read as errno
// numbers: 5 is EIO on Linux, so without its entry an access error could be reported as an
// input/output error.
const Message kSystem[] = {
    {E_ACCESSDENIED, "General access denied error"},
    {E_OUTOFMEMORY, "Ran out of memory"},
    {E_INVALIDARG, "One or more arguments are invalid"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {STG_E_INVALIDFUNCTION, "Unable to perform requested operation."},
    {STG_E_FILENOTFOUND, "The file could not be found."},
    {STG_E_ACCESSDENIED, "Access denied."},
    {STG_E_WRITEFAULT, "A disk error occurred during a write operation."},
    {STG_E_READFAULT, "A disk error occurred during a read operation."},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {CONNECT_E_NOCONNECTION, "There is no connection for this connection ID."},
    {CONNECT_E_CANNOTCONNECT, "The sink cannot be connected to this connection point."},
};

// Taking the table by reference to an array lets the compiler deduce N, so entries can be added or
// removed without keeping a count anywhere. A pointer would lose the length, and the range-based
// loop would not compile.
template <size_t N>
std::string lookup(const Message (&table)[N], HRESULT hr) {
  // A linear scan that stops at the first match. The tables hold a few dozen entries and need no
  // sorting, so a new entry can go next to its relatives; if a code were listed twice, the earlier
  // text would win.
  for (const auto& m : table)
    if (m.code == hr) return m.text;
  // An empty string, not a placeholder text, is what lets the callers go on to the next source.
  return {};
}

}  // namespace

// Consults only its own table: a code from the image group, such as IMAPI_E_DUP_NAME, has no entry
// there and comes back empty even though hresult_message_text can explain it.
std::string imapi2_message_text(HRESULT hr) { return lookup(kImapi2, hr); }
// The counterpart for the image group; it does not fall back to system texts either, so E_POINTER
// gives an empty string here.
std::string imapi2fs_message_text(HRESULT hr) { return lookup(kImapi2fs, hr); }

// Answers in two stages: the fixed table first, then the C library's text for an errno packed into
// the code. The HRESULT for ENOSPC, which is 28 on Linux, has no entry in the table, so
// errno_of_hresult supplies the number and strerror_r the words, "No space left on device" in the
// default locale.
std::string system_message_text(HRESULT hr) {
  std::string text = lookup(kSystem, hr);
  // This early return must stay ahead of the errno step, because a listed code may also look like
  // a wrapped errno.
  if (!text.empty()) return text;
  // The COM codes above come first; what is left of 0x8007xxxx carries an errno.
  if (int e = errno_of_hresult(hr); e != 0) {
    // Scratch space that strerror_r may or may not use: the GNU form can return a pointer to a
    // constant string instead. So the text is read through s, never from buf directly.
    char buf[256];
    // strerror_r (GNU) returns the text; unknown numbers come back as "Unknown error N".
    const char* s = strerror_r(e, buf, sizeof buf);
    // Compares the first 13 characters, the length of "Unknown error", so that the number behind
    // it does not matter. Such a filler text is dropped and the function reports "no text", which
    // leaves the wording to the caller. Returning s builds a std::string, so the text is copied
    // before buf goes out of scope.
    if (s && std::strncmp(s, "Unknown error", 13) != 0) return s;
  }
  // Reached when the code carries no errno, or one that the C library has no words for.
  return {};
}

// The general entry point, for a code whose origin is not known. E_IMAPI_RECORDER_MEDIA_NO_MEDIA
// is answered by the first table, IMAPI_E_DUP_NAME by the second, and E_POINTER or a wrapped errno
// by the system step. The system step comes last because it also covers a whole range of
// errno-based codes, so the specific tables get the first say.
std::string hresult_message_text(HRESULT hr) {
  std::string text = imapi2_message_text(hr);
  // Each later source is asked only while text is still empty, so a message once found is not
  // replaced.
  if (text.empty()) text = imapi2fs_message_text(hr);
  if (text.empty()) text = system_message_text(hr);
  // Still empty if no source knew the code; the caller then has to show something else, such as
  // the number itself.
  return text;
}
