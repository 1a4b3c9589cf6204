// IMAPI2FS stand-in: MsftFileSystemImage with its directory and file items, the boot options and
// the result object. It lays out real ISO 9660, Joliet and UDF (1.02 to 2.50) file systems over one
// copy of the file data, with an optional El Torito boot image, and streams the image on demand:
// source files are read only when their sectors are due.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/imapi2/imapi2.h"
#include "platform/os/imapi2_errors.h"
#include "platform/os/status.h"

enum FsiFileSystems : uint32_t {
  FsiFileSystemNone = 0,
  FsiFileSystemISO9660 = 1,
  FsiFileSystemJoliet = 2,
  FsiFileSystemUDF = 4,
  FsiFileSystemUnknown = 0x40000000,
};

enum EmulationType : uint32_t {
  EmulationNone = 0,
  Emulation12MFloppy = 1,
  Emulation144MFloppy = 2,
  Emulation288MFloppy = 3,
  EmulationHardDisk = 4,
};

enum PlatformId : uint32_t {
  PlatformX86 = 0,
  PlatformPowerPC = 1,
  PlatformMac = 2,
  PlatformEFI = 0xEF,
};

struct IBootOptions : IUnknown {
  // Takes a reference to the stream; the image is read from it when the result is streamed.
  [[nodiscard]] virtual HRESULT AssignBootImage(IStream* stream) = 0;
  [[nodiscard]] virtual HRESULT get_BootImage(IStream** stream) = 0;
  [[nodiscard]] virtual HRESULT put_PlatformId(PlatformId value) = 0;
  [[nodiscard]] virtual HRESULT get_PlatformId(PlatformId* value) = 0;
  [[nodiscard]] virtual HRESULT put_Emulation(EmulationType value) = 0;
  [[nodiscard]] virtual HRESULT get_Emulation(EmulationType* value) = 0;
  [[nodiscard]] virtual HRESULT put_Manufacturer(BSTR value) = 0;
  [[nodiscard]] virtual HRESULT get_ImageSize(ULONG* value) = 0;
};

struct IFsiDirectoryItem : IUnknown {
  [[nodiscard]] virtual HRESULT get_Name(BSTR* value) = 0;
  [[nodiscard]] virtual HRESULT get_FullPath(BSTR* value) = 0;
  [[nodiscard]] virtual HRESULT get_Count(LONG* value) = 0;
  // Adds a folder (path relative to this folder, '/' separated, parents must exist).
  [[nodiscard]] virtual HRESULT AddDirectory(BSTR path) = 0;
  // Adds a file whose contents are the stream's. A stream that names its file (Stat) is reopened
  // by path when its data is due, so any number of files can be added.
  [[nodiscard]] virtual HRESULT AddFile(BSTR path, IStream* data) = 0;
  // Adds a folder of the file system with everything below it; with include_base the folder
  // itself, else only its contents. Symbolic links are added as links (followed when the image
  // follows links, see put_FollowLinks); FIFOs, sockets and devices are left out, never opened.
  // A folder or entry that cannot be read fails the call. A folder whose name the image already
  // holds as a folder (from an imported session or an earlier call) joins it: its entries go in
  // beside the ones there; any other name already taken fails with IMAPI_E_DUP_NAME.
  [[nodiscard]] virtual HRESULT AddTree(BSTR source_directory, VARIANT_BOOL include_base) = 0;
  // After a call that failed with IMAPI_E_DUP_NAME: the image path ('/' separated, from the root)
  // of the item already holding the name.
  [[nodiscard]] virtual HRESULT get_TakenName(BSTR* path) = 0;
  // The folder at path (relative to this folder, '/' separated): IMAPI_E_ITEM_NOT_FOUND when there
  // is none, IMAPI_E_NOT_DIR when it is a file. Only folders are handed out as items.
  [[nodiscard]] virtual HRESULT get_Item(BSTR path, IFsiDirectoryItem** item) = 0;
};

struct IFileSystemImageResult : IUnknown {
  [[nodiscard]] virtual HRESULT get_ImageStream(IStream** stream) = 0;
  [[nodiscard]] virtual HRESULT get_TotalBlocks(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT get_BlockSize(LONG* value) = 0;
  // How many names of items (and the volume label) a file system of the image could not hold as
  // given and so cut or changed, and the first of them as an example ("name" is "changed" in
  // FILE SYSTEM, a name of more than 150 characters shortened saying so; empty when there are none).
  [[nodiscard]] virtual HRESULT get_ChangedNames(LONG* count, BSTR* example) = 0;
  // How many folders an ISO 9660 tree without Rock Ridge holds below its eight levels (with Rock
  // Ridge they are moved), and the path of the first ("/a/b/..."; empty when there are none).
  [[nodiscard]] virtual HRESULT get_DeepFolders(LONG* count, BSTR* example) = 0;
};

struct IFileSystemImage : IUnknown {
  [[nodiscard]] virtual HRESULT get_Root(IFsiDirectoryItem** root) = 0;
  [[nodiscard]] virtual HRESULT put_StageFiles(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT get_StageFiles(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT put_VolumeName(BSTR value) = 0;
  [[nodiscard]] virtual HRESULT get_VolumeName(BSTR* value) = 0;
  [[nodiscard]] virtual HRESULT put_FreeMediaBlocks(LONG value) = 0;
  [[nodiscard]] virtual HRESULT get_FreeMediaBlocks(LONG* value) = 0;
  [[nodiscard]] virtual HRESULT put_FileSystemsToCreate(FsiFileSystems value) = 0;
  [[nodiscard]] virtual HRESULT get_FileSystemsToCreate(FsiFileSystems* value) = 0;
  [[nodiscard]] virtual HRESULT get_FileSystemsSupported(FsiFileSystems* value) = 0;
  // Whether AddTree stores the files and folders symbolic links lead to instead of the links
  // (default: links are stored as links).
  [[nodiscard]] virtual HRESULT put_FollowLinks(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT get_FollowLinks(VARIANT_BOOL* value) = 0;
  // Whether the ISO 9660 tree carries Rock Ridge (modes, times, full names, symbolic links), which
  // it does by default whenever ISO 9660 is written.
  [[nodiscard]] virtual HRESULT put_RockRidge(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT get_RockRidge(VARIANT_BOOL* value) = 0;
  // Whether Rock Ridge and UDF keep the sources' owners, groups and modes as they are; by default
  // they are rationalised: owned by root, readable by all, nothing writable or set-id.
  [[nodiscard]] virtual HRESULT put_KeepOwners(VARIANT_BOOL value) = 0;
  [[nodiscard]] virtual HRESULT get_KeepOwners(VARIANT_BOOL* value) = 0;
  [[nodiscard]] virtual HRESULT put_UDFRevision(LONG value) = 0;
  [[nodiscard]] virtual HRESULT get_UDFRevision(LONG* value) = 0;
  // Defaults for the disc in the recorder: file systems and UDF revision the medium's players
  // read, free blocks from the disc, and the session start for an appendable disc.
  [[nodiscard]] virtual HRESULT ChooseImageDefaults(IDiscRecorder2* recorder) = 0;
  [[nodiscard]] virtual HRESULT put_BootImageOptions(IBootOptions* value) = 0;
  [[nodiscard]] virtual HRESULT get_BootImageOptions(IBootOptions** value) = 0;
  // The data writer's multisession interfaces (an array of IDispatch/IUnknown variants).
  [[nodiscard]] virtual HRESULT put_MultisessionInterfaces(SAFEARRAY* value) = 0;
  // Reads the last session through the recorder and adds its files (old extents) to the tree. It
  // fires UpdateImport as each folder is entered and after every batch of records; E_ABORT (tree
  // left empty) when CancelImport was called during it.
  [[nodiscard]] virtual HRESULT ImportFileSystem(FsiFileSystems* imported) = 0;
  // Stops the running ImportFileSystem at its next report (called from an UpdateImport sink).
  [[nodiscard]] virtual HRESULT CancelImport() = 0;
  [[nodiscard]] virtual HRESULT CreateResultImage(IFileSystemImageResult** result) = 0;
};

extern const CLSID CLSID_MsftFileSystemImage;
extern const CLSID CLSID_BootOptions;
extern const IID IID_IFileSystemImage;
extern const IID IID_IFsiDirectoryItem;
extern const IID IID_IFileSystemImageResult;
extern const IID IID_IBootOptions;
// The image's events (IConnectionPointContainer): UpdateImport(object, fileSystem,
// importedDirectoryItems, importedFileItems), the object VT_UNKNOWN, the others VT_I4.
extern const IID IID_DFileSystemImageImportEvents;
constexpr DISPID DISPID_DFILESYSTEMIMAGEIMPORTEVENTS_UPDATEIMPORT = 0x101;

// The file systems an image of the requested ones holds: Joliet and El Torito (boot) need the
// ISO 9660 descriptors and tree beside them, which carry Rock Ridge unless put_RockRidge said no.
uint32_t fsi_file_systems_written(uint32_t requested, bool boot);
// Registers MsftFileSystemImage and BootOptions with CoCreateInstance (once; safe to call again).
void imapi2fs_register_classes();
// The failure, naming the source file and the reason, that a result image stream's Read returned
// as hr; just hr when the stream kept none for it (or is not a result image stream).
Status image_stream_failure(IStream* stream, HRESULT hr);
