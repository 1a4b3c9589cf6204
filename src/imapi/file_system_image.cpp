// build_file_system_image: scan, choose the file systems (the 4 GB rule), label, boot image, add
// the sources, create the result.
#include "imapi/file_system_image.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "imapi/data_sources.h"
#include "imapi/file_stream.h"
#include "imapi/progress_events.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/imapi2_writers.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/files.h"
#include "platform/os/imapi2_errors.h"
#include "platform/os/source_tree.h"
#include "platform/os/text.h"

namespace {

// These limits count characters, not bytes: the first for source folders handed to AddTree, the
// others for progress texts and log lines.
constexpr size_t kPathChars = 519;
constexpr size_t kLeafChars = 299;
constexpr size_t kLogPathChars = 399;

// Counts UTF-8 lead bytes and stops at the first one beyond the limit, so continuation bytes stay
// with their character. Cutting "héllo" to 2 characters returns the 3 bytes of "hé".
std::string cut(std::string_view text, size_t chars) {
  // Cuts at a character boundary.
  size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == chars) break;
  }
  return std::string(text.substr(0, i));
}


// Owns the string for the length of a call. Do not copy a holder, because both copies would free
// the same BSTR.
struct BstrHolder {
  BSTR value;
  explicit BstrHolder(const std::string& text) : value(SysAllocString(text.c_str())) {}
  ~BstrHolder() { SysFreeString(value); }
};

// Adds one source to the root: a folder with AddTree, a file with AddFile under its leaf name.
[[nodiscard]] HRESULT add_source(IFsiDirectoryItem* root, const std::string& path, bool contents_at_root) {
  if (path_is_folder(path.c_str())) {
    std::string copy = cut(path, kPathChars);
    bool include_base = true;
    // An empty path or "/" has no leaf name to create a base folder from, so only the contents are
    // added.
    if (copy.size() <= 1) {
      include_base = false;  // the file system's root
    } else {
      // "/data/" becomes "/data", so that the last component is a name; if no more than one
      // character is left, there is again no base folder.
      if (copy.back() == '/') copy.pop_back();
      if (copy.size() <= 1) include_base = false;
    }
    // The caller's wish to have the contents at the root overrides the choice made above.
    if (contents_at_root) include_base = false;
    BstrHolder source(copy);
    return root->AddTree(source.value, include_base ? VARIANT_TRUE : VARIANT_FALSE);
  }
  ComPtr<IStream> stream;
  HRESULT hr = open_file_stream(path.c_str(), false, stream.put());
  if (FAILED(hr)) return hr;
  // The leaf name is used uncut, as it becomes the file's name on the disc.
  BstrHolder name(path_leaf(path.c_str()));
  return root->AddFile(name.value, stream.get());
}

// The folder at disc_path below root, made (with any missing parents) where there is none yet.
[[nodiscard]] HRESULT folder_at(IFsiDirectoryItem* root, const std::string& disc_path, ComPtr<IFsiDirectoryItem>& folder) {
  BstrHolder path(disc_path);
  HRESULT hr = root->get_Item(path.value, folder.put());
  // Only "not found" goes on to create the folder; an existing item and any other error are both
  // returned here.
  if (hr != IMAPI_E_ITEM_NOT_FOUND) return hr;
  size_t slash = disc_path.rfind('/');
  ComPtr<IFsiDirectoryItem> parent;
  // For "a/b/c" the recursion makes sure of "a/b" first, which in turn makes sure of "a"; a path
  // without a slash is created directly below root.
  if (slash == std::string::npos) {
    // The ComPtr releases what it holds, so it is given a reference of its own and the caller's
    // stays intact.
    parent = ComPtr<IFsiDirectoryItem>((root->AddRef(), root));
  } else if (hr = folder_at(root, disc_path.substr(0, slash), parent); FAILED(hr)) {
    return hr;
  }
  BstrHolder name(slash == std::string::npos ? disc_path : disc_path.substr(slash + 1));
  if (hr = parent->AddDirectory(name.value); FAILED(hr)) return hr;
  // AddDirectory hands back no item, so the new folder is looked up by name.
  return parent->get_Item(name.value, folder.put());
}

// Places one entry of a compilation tree: an empty folder, a folder's contents in the folder at
// its disc path (the folder itself, with its times and mode, when it keeps its own name) or a
// file under its disc name.
[[nodiscard]] HRESULT add_placement(IFsiDirectoryItem* root, const DiscPlacement& placement) {
  // Slashes at both ends are stripped, so "/docs/a/" is handled as "docs/a" and "/" as the empty
  // path, which stands for the root.
  std::string disc_path = placement.disc_path;
  while (!disc_path.empty() && disc_path.front() == '/') disc_path.erase(0, 1);
  while (!disc_path.empty() && disc_path.back() == '/') disc_path.pop_back();
  ComPtr<IFsiDirectoryItem> folder;
  // A placement without a source asks for an empty folder; one that exists already counts as
  // success.
  if (placement.source.empty()) return folder_at(root, disc_path, folder);
  const bool is_folder = path_is_folder(placement.source.c_str());
  if (disc_path.empty()) {
    if (!is_folder) return IMAPI_E_INVALID_PATH;  // a file needs a name
    BstrHolder source(cut(placement.source, kPathChars));
    return root->AddTree(source.value, VARIANT_FALSE);
  }
  const size_t slash = disc_path.rfind('/');
  const std::string name = slash == std::string::npos ? disc_path : disc_path.substr(slash + 1);
  ComPtr<IFsiDirectoryItem> parent;
  // The parent must exist before anything is added to it; missing levels are created here.
  if (HRESULT hr = folder_at(root, slash == std::string::npos ? "" : disc_path.substr(0, slash), parent); FAILED(hr))
    return hr;
  BstrHolder leaf(name);
  if (is_folder) {
    // Trailing slashes have to go, because path_leaf keeps them and the name comparison below
    // would then fail.
    std::string source_path = cut(placement.source, kPathChars);
    while (source_path.size() > 1 && source_path.back() == '/') source_path.pop_back();
    BstrHolder source(source_path);
    // A folder "photos" placed as "photos" is added whole. Placed as "pictures", it needs a new
    // folder of that name, into which only its contents go.
    if (name == path_leaf(source_path.c_str())) return parent->AddTree(source.value, VARIANT_TRUE);
    if (HRESULT hr = parent->AddDirectory(leaf.value); FAILED(hr)) return hr;
    if (HRESULT hr = parent->get_Item(leaf.value, folder.put()); FAILED(hr)) return hr;
    return folder->AddTree(source.value, VARIANT_FALSE);
  }
  ComPtr<IStream> stream;
  if (HRESULT hr = open_file_stream(placement.source.c_str(), false, stream.put()); FAILED(hr)) return hr;
  return parent->AddFile(leaf.value, stream.get());
}

// Whether the disc's earlier sessions hold no data track, as the sequential one of the
// multisession interfaces says (false when none is sequential).
[[nodiscard]] HRESULT holds_no_data_session(SAFEARRAY* interfaces, bool& none) {
  none = false;
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(interfaces, 1, &low)) || FAILED(SafeArrayGetUBound(interfaces, 1, &high)))
    return E_INVALIDARG;
  for (LONG i = low; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    if (HRESULT hr = SafeArrayGetElement(interfaces, &i, &item); FAILED(hr)) return hr;
    IUnknown* unknown = item.vt == VT_UNKNOWN ? item.punkVal : item.vt == VT_DISPATCH ? item.pdispVal : nullptr;
    ComPtr<IMultisessionSequential> sequential;
    const bool found = unknown && SUCCEEDED(unknown->QueryInterface(IID_IMultisessionSequential, sequential.put_void()));
    (void)VariantClear(&item);  // item is not null: releasing it cannot fail
    if (!found) continue;
    VARIANT_BOOL first = VARIANT_FALSE;
    HRESULT hr = sequential->get_IsFirstDataSession(&first);
    none = SUCCEEDED(hr) && first != VARIANT_FALSE;
    return hr;
  }
  return S_OK;
}

// Passes the data writer's multisession interfaces to the image and imports the disc's last
// session, reporting its progress and stopping it on a cancel (E_ABORT); *imported receives the
// mask of the imported file systems. A disc whose earlier sessions hold no data track (an audio
// CD left open) has nothing to import: *fresh becomes true and the image is laid out for the new
// session alone.
[[nodiscard]] HRESULT import_previous_session(IFileSystemImage* image, IDiscFormat2Data* writer, uint32_t* imported,
                                              bool* fresh, const JobContext* ctx) {
  *imported = 0;
  *fresh = false;
  SAFEARRAY* interfaces = nullptr;
  HRESULT hr = writer->get_MultisessionInterfaces(&interfaces);
  if (FAILED(hr)) return hr;
  hr = holds_no_data_session(interfaces, *fresh);
  if (SUCCEEDED(hr)) hr = image->put_MultisessionInterfaces(interfaces);
  (void)SafeArrayDestroy(interfaces);
  if (FAILED(hr) || *fresh) return hr;
  FsiFileSystems mask = FsiFileSystemNone;
  job_progress(ctx, PHASE_BUILDING_IMAGE, -1, -1, -1, "Reading the previous session");
  EventSink* events = advise_progress_events(image, EVENTS_IMPORT, ctx);
  hr = image->ImportFileSystem(&mask);
  unadvise_progress_events(events);
  if (SUCCEEDED(hr)) *imported = mask;
  return hr;
}

// The no-space line of an image CreateResultImage found too big: the image is laid out once more
// without the limit to learn the sectors it needs.
void log_image_too_big(IFileSystemImage* image, const char* where, const JobContext* ctx) {
  // The limit has to be read before it is overwritten with 0 below. It is not put back, so the
  // image is of no further use for a build with the original limit.
  LONG free_blocks = 0;
  if (FAILED(image->get_FreeMediaBlocks(&free_blocks))) free_blocks = 0;
  ComPtr<IFileSystemImageResult> unlimited;
  LONG needed = 0;
  // If the second layout fails too, the needed size is unknown and the plain error is logged
  // instead.
  if (FAILED(image->put_FreeMediaBlocks(0)) || FAILED(image->CreateResultImage(unlimited.put())) ||
      FAILED(unlimited->get_TotalBlocks(&needed))) {
    job_log_hresult(ctx, IMAPI_E_IMAGE_TOO_BIG, "Creating the image");
    return;
  }
  // The caller returns the HRESULT, which maps to the same result.
  (void)job_log_no_space(ctx, where, static_cast<uint64_t>(needed), static_cast<uint64_t>(free_blocks));
}

// Paths joined by ", ", as many as a log line holds, then "and N more".
std::string listed(const std::vector<std::string>& paths) {
  constexpr size_t kChars = 1500;
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Tested before appending, so the list ends with a whole path. If the fourth of 10 paths does
    // not fit, three are shown, followed by "and 7 more".
    if (text.size() + paths[i].size() > kChars) return text + " and " + std::to_string(paths.size() - i) + " more";
    text += (i ? ", " : "") + paths[i];
  }
  return text;
}

// Where the symbolic links of the sources went: Rock Ridge and UDF store them as links, plain
// ISO 9660 and Joliet cannot hold them.
void log_links(const std::vector<std::string>& links, uint32_t fs, bool rock_ridge, const JobContext* ctx) {
  if (links.empty()) return;
  // Rock Ridge is an extension of ISO 9660, so the option has no effect on links unless that file
  // system is written.
  const bool in_iso = rock_ridge && (fs & FS_ISO9660);
  if (!in_iso && !(fs & FS_UDF)) {
    job_log(ctx, LOG_WARNING,
            "Left out %zu symbolic links (ISO9660 and Joliet cannot hold links; Rock Ridge and UDF can): %s",
            links.size(), listed(links).c_str());
    return;
  }
  std::string held = in_iso && (fs & FS_UDF) ? "Rock Ridge and UDF" : in_iso ? "Rock Ridge" : "UDF";
  // Names the file systems in which the links are missing. With all three written, Rock Ridge
  // leaves only Joliet without them; without Rock Ridge, ISO 9660 lacks them too.
  const char* unseen = (fs & FS_JOLIET) && (fs & FS_ISO9660) && !in_iso ? " (ISO9660 and Joliet do not show them)"
                       : (fs & FS_JOLIET)                          ? " (Joliet does not show them)"
                       : (fs & FS_ISO9660) && !in_iso             ? " (ISO9660 does not show them)"
                                                                   : "";
  job_log(ctx, LOG_INFO, "Symbolic links: %zu, stored as links in %s%s.", links.size(), held.c_str(), unseen);
}

// One warning for every name the file systems could not hold as given, with an example (whole:
// its names come shortened for the log).
void log_changed_names(IFileSystemImageResult* result, const JobContext* ctx) {
  LONG count = 0;
  BSTR example = nullptr;
  HRESULT hr = result->get_ChangedNames(&count, &example);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Checking the names in the image");
  } else if (count > 0) {
    job_log(ctx, LOG_WARNING, "%ld %s cut or changed to fit the file systems; for example %s.", static_cast<long>(count),
            count == 1 ? "name was" : "names were", std::string(bstr_view(example)).c_str());
  }
  SysFreeString(example);
}

// The one warning for folders an ISO 9660 tree without Rock Ridge holds below its eight levels:
// they stay where they are (moving them would change their paths for every reader of the tree).
void log_deep_folders(IFileSystemImageResult* result, const JobContext* ctx) {
  LONG count = 0;
  BSTR example = nullptr;
  HRESULT hr = result->get_DeepFolders(&count, &example);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Checking the depth of the ISO9660 tree");
  } else if (count > 0) {
    job_log(ctx, LOG_WARNING,
            "%ld %s below ISO9660's eight levels and, without Rock Ridge, stay there: strict ISO9660 readers "
            "may not open %s (Joliet and UDF hold any depth); for example %s.",
            static_cast<long>(count), count == 1 ? "folder lies" : "folders lie", count == 1 ? "it" : "them",
            quoted_shortened(bstr_view(example), kLogPathChars).c_str());
  }
  SysFreeString(example);
}

// The action of an add that failed, with the item already holding the name when that was why.
std::string add_failure(IFsiDirectoryItem* root, HRESULT failure, std::string action) {
  if (failure != IMAPI_E_DUP_NAME) return action;
  BSTR taken = nullptr;
  if (SUCCEEDED(root->get_TakenName(&taken)) && taken && *taken)
    action += " (the image already holds \"" + cut(bstr_view(taken), kLogPathChars) + "\"; only folders of one name join)";
  SysFreeString(taken);
  return action;
}

// The names of the file systems written (file_system_names), ISO 9660 marked when it carries Rock Ridge.
std::string written_names(uint32_t fs, bool rock_ridge) {
  std::string names = file_system_names(fs);
  // Relies on file_system_names putting ISO9660 first: "ISO9660 Joliet " becomes "ISO9660 (Rock
  // Ridge) Joliet ".
  if (rock_ridge && (fs & FS_ISO9660)) names.insert(std::string("ISO9660").size(), " (Rock Ridge)");
  return names;
}

}  // namespace

HRESULT build_file_system_image(std::span<const std::string> paths, const DataDiscOptions* options,
                                IDiscRecorder2* recorder, IDiscFormat2Data* data_writer, IStream** stream,
                                LONG* blocks, const JobContext* ctx) {
  if (stream) *stream = nullptr;
  if (blocks) *blocks = 0;
  if (!stream || !options) return E_POINTER;
  const int count = static_cast<int>(paths.size());

  job_progress(ctx, PHASE_BUILDING_IMAGE, -1, -1, -1, "Scanning source files");
  if (HRESULT hr = check_sources(paths, nullptr, ctx); FAILED(hr)) return hr;
  SourceScan scan;
  if (Status scanned = scan_data_sources(paths, options->follow_links, scan); !scanned.ok()) {
    job_log_status(ctx, scanned, "Scanning the sources");
    return scanned.code;
  }
  const uint64_t largest = scan.largest;
  job_log(ctx, LOG_INFO, "Source: %llu files, %s", static_cast<unsigned long long>(scan.files),
          format_size(scan.bytes).c_str());
  if (!scan.special.empty())
    job_log(ctx, LOG_WARNING, "Left out %zu FIFOs, sockets and devices (never read): %s", scan.special.size(),
            listed(scan.special).c_str());

  imapi2fs_register_classes();
  ComPtr<IFileSystemImage> image;
  HRESULT hr = CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, CLSCTX_ALL, IID_IFileSystemImage, image.put_void());
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Creating file system image");
    return hr;
  }
  (void)image->put_StageFiles(VARIANT_FALSE);
  if (HRESULT follow = image->put_FollowLinks(options->follow_links ? VARIANT_TRUE : VARIANT_FALSE); FAILED(follow)) {
    job_log_hresult(ctx, follow, "Choosing how links are stored");
    return follow;
  }
  if (HRESULT rr = image->put_RockRidge(options->rock_ridge ? VARIANT_TRUE : VARIANT_FALSE); FAILED(rr)) {
    job_log_hresult(ctx, rr, "Choosing Rock Ridge");
    return rr;
  }
  if (HRESULT owners = image->put_KeepOwners(options->keep_owners ? VARIANT_TRUE : VARIANT_FALSE); FAILED(owners)) {
    job_log_hresult(ctx, owners, "Choosing how owners are stored");
    return owners;
  }
  if (recorder) {
    hr = image->ChooseImageDefaults(recorder);
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Choosing image defaults for the disc");
      return hr;
    }
  } else {
    hr = image->put_FreeMediaBlocks(std::max(options->target_sectors, 0));
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Choosing image defaults for the disc");
      return hr;
    }
  }

  uint32_t imported = 0;
  if (data_writer) {
    bool fresh = false;
    hr = import_previous_session(image.get(), data_writer, &imported, &fresh, ctx);
    if (hr == E_ABORT) return hr;
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Importing previous session");
      return hr;
    }
    if (fresh)
      job_log(ctx, LOG_INFO, "The disc holds no file system (audio only): the files go into a new data session.");
    else
      job_log(ctx, LOG_INFO, "Appending to existing disc (imported %s).", file_system_names(imported).c_str());
  }

  FsiFileSystems current = FsiFileSystemNone;
  (void)image->get_FileSystemsToCreate(&current);
  uint32_t fs = options->file_systems ? options->file_systems : !recorder ? 7u : static_cast<uint32_t>(current);

  if (largest >= LARGE_FILE_BYTES && (fs & (FS_ISO9660 | FS_JOLIET))) {
    if ((imported & (FS_ISO9660 | FS_JOLIET)) && !(imported & FS_UDF)) {
      job_log(ctx, LOG_ERROR,
              "A file is 4 GB or larger, but the existing session has no UDF file system. Burn to a new disc instead.");
      return E_INVALIDARG;
    }
    job_log(ctx, LOG_WARNING, "A file is 4 GB or larger: ISO9660/Joliet cannot store it, using UDF only.");
    fs = FS_UDF;
  }

  if (!imported) {
    hr = image->put_FileSystemsToCreate(static_cast<FsiFileSystems>(fs));
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Selecting file systems");
      return hr;
    }
  }

  // What the image holds: Joliet and a boot image bring the ISO 9660 tree (and its Rock Ridge).
  const uint32_t written = fsi_file_systems_written(fs, options->boot_image && *options->boot_image);
  if (fs & FS_UDF) {
    uint32_t wanted = options->udf_revision;
    if (!wanted && !recorder) wanted = largest >= LARGE_FILE_BYTES ? 0x250 : 0x102;
    if (wanted && FAILED(image->put_UDFRevision(static_cast<LONG>(wanted))))
      job_log(ctx, LOG_WARNING, "UDF revision %x.%02x not accepted, using default.", wanted >> 8, wanted & 0xFF);
    LONG revision = 0;
    (void)image->get_UDFRevision(&revision);
    std::string others = written_names(written & ~FS_UDF, options->rock_ridge);
    if (others == "(none)") others.clear();
    job_log(ctx, LOG_INFO, "File systems: %sUDF %x.%02x", others.c_str(), static_cast<unsigned>(revision) >> 8,
            static_cast<unsigned>(revision) & 0xFF);
  } else {
    job_log(ctx, LOG_INFO, "File systems: %s", written_names(written, options->rock_ridge).c_str());
  }
  if ((written & ~fs) & FS_ISO9660)
    job_log(ctx, LOG_INFO, "ISO9660 is written too: %s.",
            fs & FS_JOLIET ? "a Joliet disc holds an ISO9660 tree beside its Joliet tree"
                           : "the boot catalog is found through its descriptors");
  log_links(scan.links, written, options->rock_ridge, ctx);

  {
    const char* label = options->volume_label && *options->volume_label ? options->volume_label : "KESTRILA";
    BstrHolder name(label);
    hr = image->put_VolumeName(name.value);
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, "Setting volume label");
      return hr;
    }
  }

  ComPtr<IStream> boot_stream;
  ComPtr<IBootOptions> boot;
  if (options->boot_image && *options->boot_image) {
    const std::string boot_path = cut(options->boot_image, kLogPathChars);
    SourceItem boot_item;
    if (Status s = source_path_item(options->boot_image, boot_item); !s.ok() || boot_item.kind != SourceKind::File) {
      if (s.ok()) s = status_fail(HRESULT_FROM_WIN32(EISDIR), boot_path + " is a folder");
      job_log_status(ctx, s, ("Reading the boot image \"" + boot_path + "\"").c_str());
      return s.code;
    }
    const uint64_t boot_bytes = boot_item.size;
    if (boot_bytes == 0 || boot_bytes > BOOT_IMAGE_MAX_BYTES) {
      job_log(ctx, LOG_ERROR, "The boot image \"%s\" is %s: it must hold 1 byte to %s.", boot_path.c_str(),
              boot_bytes ? format_size(boot_bytes).c_str() : "empty", format_size(BOOT_IMAGE_MAX_BYTES).c_str());
      return E_INVALIDARG;
    }
    hr = CoCreateInstance(CLSID_BootOptions, nullptr, CLSCTX_ALL, IID_IBootOptions, boot.put_void());
    if (SUCCEEDED(hr)) hr = open_file_stream(options->boot_image, false, boot_stream.put());
    if (SUCCEEDED(hr)) hr = boot->put_PlatformId(options->boot_efi ? PlatformEFI : PlatformX86);
    if (SUCCEEDED(hr)) hr = boot->put_Emulation(static_cast<EmulationType>(options->boot_emulation));
    if (SUCCEEDED(hr)) hr = boot->AssignBootImage(boot_stream.get());
    if (SUCCEEDED(hr)) hr = image->put_BootImageOptions(boot.get());
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, ("Adding the boot image \"" + boot_path + "\"").c_str());
      return hr;
    }
    job_log(ctx, LOG_INFO, "Bootable (El Torito, %s): %s", options->boot_efi ? "EFI" : "BIOS", options->boot_image);
  }

  ComPtr<IFsiDirectoryItem> root;
  hr = image->get_Root(root.put());
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Getting image root");
    return hr;
  }
  const int placements = static_cast<int>(options->tree.size());
  for (int i = 0; i < placements; ++i) {
    if (job_cancelled(ctx)) return E_ABORT;
    const DiscPlacement& placement = options->tree[static_cast<size_t>(i)];
    std::string text = "Adding /" + cut(placement.disc_path, kLeafChars);
    job_progress(ctx, PHASE_BUILDING_IMAGE, static_cast<double>(i) * 100.0 / placements, -1, -1, text.c_str());
    hr = add_placement(root.get(), placement);
    if (FAILED(hr)) {
      std::string action = placement.source.empty() ? "Adding the folder \"/" + cut(placement.disc_path, kLogPathChars) + "\""
                                                     : "Adding \"" + cut(placement.source, kLogPathChars) + "\" as \"/" +
                                                           cut(placement.disc_path, kLogPathChars) + "\"";
      job_log_hresult(ctx, hr, add_failure(root.get(), hr, action).c_str());
      return hr;
    }
  }
  for (int i = 0; i < count && placements == 0; ++i) {
    if (job_cancelled(ctx)) return E_ABORT;
    std::string text = "Adding " + cut(path_leaf(paths[i].c_str()), kLeafChars);
    job_progress(ctx, PHASE_BUILDING_IMAGE, static_cast<double>(i) * 100.0 / count, -1, -1, text.c_str());
    hr = add_source(root.get(), paths[i], options->contents_at_root != 0);
    if (FAILED(hr)) {
      std::string action = "Adding \"" + cut(paths[i], kLogPathChars) + "\"";
      job_log_hresult(ctx, hr, add_failure(root.get(), hr, action).c_str());
      return hr;
    }
  }

  job_progress(ctx, PHASE_BUILDING_IMAGE, 100, -1, -1, "Creating file system");
  ComPtr<IFileSystemImageResult> result;
  hr = image->CreateResultImage(result.put());
  if (hr == IMAPI_E_IMAGE_TOO_BIG) {
    log_image_too_big(image.get(), recorder ? DISC_SPACE : IMAGE_TARGET_SPACE, ctx);
    return hr;
  }
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Creating the image");
    return hr;
  }
  log_changed_names(result.get(), ctx);
  log_deep_folders(result.get(), ctx);
  hr = result->get_ImageStream(stream);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, "Getting image stream");
    return hr;
  }
  if (blocks) hr = result->get_TotalBlocks(blocks);
  return hr;
}
