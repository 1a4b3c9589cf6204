// MsftFileSystemImage, its directory items, the result object with its image stream, and
// BootOptions.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/com/read_only_stream.h"
#include "platform/os/files.h"
#include "platform/os/source_tree.h"
#include "platform/imapi2/format_events.h"
#include "platform/imapi2/imapi2_object.h"
#include "platform/imapi2/imapi2_writers.h"
#include "platform/imapi2fs/fsi_image.h"
#include "platform/imapi2fs/fsi_session.h"
#include "platform/imapi2fs/imapi2fs.h"

// Builds a disc image from a tree of files and folders and hands it out as a readable stream.
// FileSystemImage holds the settings and shares one FsiTree with the DirectoryItem objects it
// gives out, through which folders, streams and whole source trees are added. An earlier session
// is imported into that same tree, before a result is made. CreateResultImage freezes the tree,
// lays the image out and wraps it in a Result, whose ImageStream produces the sectors as they are
// read. Boot settings are copied in from a BootOptions object. Clients reach the two creatable
// classes after imapi2fs_register_classes has run.
const CLSID CLSID_MsftFileSystemImage = {0x4b5a0010, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x10}};
const CLSID CLSID_BootOptions = {0x4b5a0011, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x00, 0x11}};
const IID IID_IFileSystemImage = {0x4b5a1010, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x10}};
const IID IID_IFsiDirectoryItem = {0x4b5a1011, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x11}};
const IID IID_IFileSystemImageResult = {0x4b5a1012, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x12}};
const IID IID_IBootOptions = {0x4b5a1013, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x13}};
const IID IID_DFileSystemImageImportEvents = {0x4b5a1016, 0x6b65, 0x7374, {0x72, 0x69, 0x6c, 0x61, 0x00, 0x00, 0x10, 0x16}};

namespace {

constexpr uint32_t kSector = 2048;

// Turns a FILETIME (100 ns ticks since 1601) into Unix seconds by subtracting the 11644473600
// seconds between 1601 and 1970. 116444736010000000 ticks are 11644473601 s, which gives 1. Zero
// ticks stay 0 instead of becoming a date in 1601, and AddFile reads that 0 as "no time given".
int64_t seconds_of(const FILETIME& t) {
  uint64_t ticks = uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
  return ticks == 0 ? 0 : static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
}

// The tree shared by the image object, its items and its results; frozen once a result exists.
struct FsiTree {
  std::shared_ptr<FsiNode> root = [] {
    auto node = std::make_shared<FsiNode>();
    node->is_folder = true;
    node->time = std::time(nullptr);
    return node;
  }();
  // Checked by everything that would change the nodes: adds, AddTree, put_FollowLinks and
  // ImportFileSystem return IMAPI_E_READONLY while it is set. A layout computed from the nodes
  // would no longer fit them if they changed.
  bool frozen = false;
  // Read when a walk starts, so a change affects later AddTree calls and leaves folders already
  // walked as they are.
  bool follow_links = false;
  // Files of several names met so far, by device and inode: later names share the first's data.
  std::map<std::pair<uint64_t, uint64_t>, FsiNode*> named_files;
  std::string taken_name;  // the image path of the item that made the last add fail with IMAPI_E_DUP_NAME
};

// IMAPI_E_DUP_NAME for an add under name that parent already holds, the holder noted for
// get_TakenName.
HRESULT name_taken(FsiTree& tree, FsiNode& parent, const std::string& name) {
  if (FsiNode* holder = fsi_find_child(parent, name)) tree.taken_name = fsi_image_path(*holder);
  return IMAPI_E_DUP_NAME;
}

// A folder already in the image under name that a folder being added joins, or null.
FsiNode* folder_to_join(FsiNode& parent, const std::string& name) {
  FsiNode* existing = fsi_find_child(parent, name);
  // A file or a link of that name gives null, which the callers report as a duplicate. A link is
  // ruled out even if it is marked as a folder, since contents cannot be placed below it.
  return existing && existing->is_folder && !existing->is_link ? existing : nullptr;
}

// True for a name that can stand as one path component. Bytes other than '/' are accepted here,
// including ones a particular file system on the disc may have to change.
bool valid_leaf(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Builds the items of a walked folder tree below a folder item (whose first `known` children were
// there before). Files of a folder item that has this folder as its source keep only their name.
class TreeBuilder final : public SourceVisitor {
 public:
  // The walk starts with the target folder as the only level. item and enter add to the last
  // level, so that first one must stay on the stack until the walk ends.
  TreeBuilder(FsiTree& tree, FsiNode& folder, size_t known) : tree_(tree), folders_{{&folder, known}} {}
  Status item(const SourceItem& item) override {
    if (item.kind == SourceKind::Special) return {};  // never opened; the scan names it
    FsiNode* node = add(item, false);
    if (!node) return duplicate(item);
    if (item.kind == SourceKind::Link) {
      node->is_link = true;
      node->link_target = item.link_target;
    } else if (node->parent->source_path == path_folder(item.path)) {
      // The folder's source_path plus the node's name already give the file's path, so no path is
      // stored. With a folder from /src/a, /src/a/x.txt is kept by name only; if the folder was
      // joined and still has /old/a, the full /src/a/x.txt is stored instead.
      node->in_tree = true;
    } else {
      node->source_path = item.path;
    }
    node->size = item.size;
    if (item.kind == SourceKind::File && item.links > 1) {
      // try_emplace stores this node only when the device and inode pair is new; otherwise it
      // returns the entry of the first name. The map belongs to the tree and not to this walk, so
      // names of one file are also matched across separate AddTree calls.
      auto [at, first] = tree_.named_files.try_emplace({item.device, item.inode}, node);
      // A different size means the file changed between the two visits, so this name stays a file
      // of its own rather than sharing data of the wrong length. With three names of equal size,
      // the second and third point at the first, whose link count rises by two.
      if (!first && at->second->size == node->size) {
        node->hard_link = at->second;
        at->second->links++;
      }
    }
    return {};
  }
  // Each successful enter pushes exactly one level, which the matching leave pops. A failing enter
  // pushes nothing, so it must not be followed by a leave, or the parent's level would be lost.
  Status enter(const SourceItem& folder) override {
    if (FsiNode* node = add(folder, true)) {
      node->source_path = folder.path;
      // A folder just created has no earlier children, hence 0: the names of one source directory
      // are already distinct, so nothing below needs checking against older items.
      folders_.push_back({node, 0});
      return {};
    }
    // A folder of that name already in the image (from the disc's previous session or another
    // source) takes this one's contents beside its own.
    FsiNode* existing = folder_to_join(*folders_.back().node, folder.name);
    if (!existing) return duplicate(folder);
    // A joined folder keeps the source it already has, because files added from there may rely on
    // it for their paths. Only a folder without a source takes this one.
    if (existing->source_path.empty()) existing->source_path = folder.path;
    // The children present now are the ones the new names may clash with. A folder holding 5 items
    // is pushed with known 5, and items added by this walk are not counted.
    folders_.push_back({existing, existing->children.size()});
    return {};
  }
  void leave() override { folders_.pop_back(); }

 private:
  struct Level {
    FsiNode* node;
    size_t known;  // children there before this walk, which a new name must not repeat
  };
  FsiNode* add(const SourceItem& item, bool is_folder) {
    // The level's known count limits the duplicate check to older children. Null means the name is
    // taken, and the callers then decide between joining and failing.
    FsiNode* node = fsi_add_child(*folders_.back().node, item.name, is_folder, folders_.back().known);
    if (node) {
      node->time = item.modified;
      node->accessed = item.accessed;
      node->changed = item.changed;
      node->mode = item.mode;
      node->uid = item.uid;
      node->gid = item.gid;
    }
    return node;
  }
  Status duplicate(const SourceItem& item) {
    return status_fail(name_taken(tree_, *folders_.back().node, item.name),
                       "an item named \"" + item.name + "\" is already in the image: " + item.path);
  }
  FsiTree& tree_;
  std::vector<Level> folders_;
};

// Adds the folder at path: as a child named name of parent, or, with an empty name, into parent
// (whose first `known` children were there before).
[[nodiscard]] HRESULT add_tree(FsiTree& tree, FsiNode& parent, const std::string& path, const std::string& name,
                               const struct stat& info, size_t known) {
  // With an empty name the contents go straight into parent and the caller's known count stays in
  // force. With a name, known is replaced below: 0 for a new folder, the present child count for a
  // joined one.
  FsiNode* folder = &parent;
  bool created = false;
  if (!name.empty()) {
    folder = fsi_add_child(parent, name, true, known);
    created = folder != nullptr;
    if (created) {
      folder->time = info.st_mtim.tv_sec;
      folder->accessed = info.st_atim.tv_sec;
      folder->changed = info.st_ctim.tv_sec;
      folder->mode = info.st_mode;
      folder->uid = info.st_uid;
      folder->gid = info.st_gid;
      known = 0;
    } else {
      // A folder of that name already there takes this one's contents beside its own.
      folder = folder_to_join(parent, name);
      if (!folder) return name_taken(tree, parent, name);
      known = folder->children.size();
    }
  }
  // Files directly below a folder whose source_path is their folder's are kept by name only.
  if (created || folder->source_path.empty()) folder->source_path = path;
  TreeBuilder builder(tree, *folder, known);
  // Only the code is passed on; the walk's message text is dropped here. For a name clash the
  // image path remains available through get_TakenName.
  return walk_source_tree(path, tree.follow_links, builder).code;
}

// A view of one folder node, made anew for each request. The node pointer is plain, so the shared
// tree must be held with it: an item may outlive the image object that gave it out. Nodes must
// also keep their addresses while siblings are added.
class DirectoryItem final : public Imapi2Object<IFsiDirectoryItem> {
 public:
  DirectoryItem(std::shared_ptr<FsiTree> tree, FsiNode* node) : tree_(std::move(tree)), node_(node) {}

  [[nodiscard]] HRESULT get_Name(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(node_->name.c_str());
    return S_OK;
  }
  [[nodiscard]] HRESULT get_FullPath(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(fsi_image_path(*node_).c_str());
    return S_OK;
  }
  [[nodiscard]] HRESULT get_Count(LONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(node_->children.size());
    return S_OK;
  }
  [[nodiscard]] HRESULT AddDirectory(BSTR path) override {
    FsiNode* parent = nullptr;
    std::string leaf;
    if (HRESULT hr = resolve(path, parent, leaf); FAILED(hr)) return hr;
    FsiNode* folder = fsi_add_child(*parent, leaf, true);
    if (!folder) return name_taken(*tree_, *parent, leaf);
    folder->time = std::time(nullptr);
    return S_OK;
  }
  [[nodiscard]] HRESULT AddFile(BSTR path, IStream* data) override {
    if (!data) return E_POINTER;
    FsiNode* parent = nullptr;
    std::string leaf;
    if (HRESULT hr = resolve(path, parent, leaf); FAILED(hr)) return hr;
    // Stat comes after resolve, so a bad path fails before the stream is asked anything.
    // STATFLAG_DEFAULT makes Stat return an allocated name, which is copied and then freed with
    // CoTaskMemFree.
    STATSTG st{};
    HRESULT hr = data->Stat(&st, STATFLAG_DEFAULT);
    if (FAILED(hr)) return hr;
    std::string source = st.pwcsName ? st.pwcsName : "";
    CoTaskMemFree(st.pwcsName);
    FsiNode* file = fsi_add_child(*parent, leaf, false);
    if (!file) return name_taken(*tree_, *parent, leaf);
    file->size = st.cbSize;
    file->time = seconds_of(st.mtime);
    if (file->time == 0) file->time = std::time(nullptr);
    struct stat info;
    // The stream is replaced by its path only if that path is a regular file of the same size; the
    // image then holds no reference to the stream. A stream of 4096 bytes whose named file has
    // 5000, or a stream without a name, is kept itself and gets no owner, mode or access time.
    if (!source.empty() && stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) == st.cbSize) {
      file->source_path = source;  // reopened when its data is due
      file->accessed = info.st_atim.tv_sec;
      file->changed = info.st_ctim.tv_sec;
      file->mode = info.st_mode;
      file->uid = info.st_uid;
      file->gid = info.st_gid;
    } else
      file->stream = ComPtr<IStream>((data->AddRef(), data));
    return S_OK;
  }
  [[nodiscard]] HRESULT AddTree(BSTR source_directory, VARIANT_BOOL include_base) override {
    if (tree_->frozen) return IMAPI_E_READONLY;
    // Cleared first so that a name left by an earlier failed add is not reported for this one.
    tree_->taken_name.clear();
    std::string path(bstr_view(source_directory));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info;
    // stat follows links, so a link to a folder is accepted as the source whatever put_FollowLinks
    // says; that setting concerns what the walk meets below it.
    if (path.empty() || stat(path.c_str(), &info) != 0) return IMAPI_E_DIR_NOT_FOUND;
    if (!S_ISDIR(info.st_mode)) return IMAPI_E_NOT_DIR;
    std::string name;
    // With include_base the folder becomes a child named after the last path component:
    // /data/music/ loses its slash and is added as "music". Without it, the contents of the source
    // land directly in this item.
    if (include_base) {
      name = path_file_name(path);
      if (!valid_leaf(name)) return IMAPI_E_INVALID_PATH;
    }
    return add_tree(*tree_, *node_, path, name, info, node_->children.size());
  }
  [[nodiscard]] HRESULT get_TakenName(BSTR* path) override {
    if (!path) return E_POINTER;
    *path = SysAllocString(tree_->taken_name.c_str());
    return *path ? S_OK : E_OUTOFMEMORY;
  }
  [[nodiscard]] HRESULT get_Item(BSTR path, IFsiDirectoryItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    std::string text(bstr_view(path));
    FsiNode* node = node_;
    // Walks the path one component at a time and skips empty ones, so "/a//b/" finds the same
    // folder as "a/b". An empty path gives a new item for this very folder. The frozen flag is not
    // checked, as looking up changes nothing.
    for (size_t start = 0; start < text.size();) {
      size_t slash = text.find('/', start);
      if (slash == std::string::npos) slash = text.size();
      if (slash > start) {
        if (!node->is_folder) return IMAPI_E_NOT_DIR;
        node = fsi_find_child(*node, text.substr(start, slash - start));
        if (!node) return IMAPI_E_ITEM_NOT_FOUND;
      }
      start = slash + 1;
    }
    if (!node->is_folder) return IMAPI_E_NOT_DIR;
    *item = new DirectoryItem(tree_, node);
    return S_OK;
  }

 private:
  const IID& interface_id() const override { return IID_IFsiDirectoryItem; }

  // The folder that receives path (relative to this item, '/' separated) and the new leaf name.
  [[nodiscard]] HRESULT resolve(BSTR path, FsiNode*& parent, std::string& leaf) {
    if (tree_->frozen) return IMAPI_E_READONLY;
    std::string text(bstr_view(path));
    while (!text.empty() && text.front() == '/') text.erase(0, 1);
    parent = node_;
    size_t start = 0;
    for (size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1) {
      FsiNode* next = fsi_find_child(*parent, text.substr(start, slash - start));
      if (!next) return IMAPI_E_DIR_NOT_FOUND;
      if (!next->is_folder) return IMAPI_E_NOT_DIR;
      parent = next;
    }
    leaf = text.substr(start);
    return valid_leaf(leaf) ? S_OK : IMAPI_E_INVALID_PATH;
  }

  std::shared_ptr<FsiTree> tree_;
  FsiNode* node_;
};

// The image as a stream: every Read produces its sectors on demand. It tells the data writer the
// sector it was laid out for.
class ImageStream final : public ReadOnlyStream, public IStreamStartAddress {
 public:
  explicit ImageStream(std::shared_ptr<const FsiImage> image) : image_(std::move(image)) {}

  // IStreamStartAddress is a second base with its own vtable, so it needs its own cast to give the
  // caller the right pointer. Other interfaces are left to ReadOnlyStream.
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IStreamStartAddress) {
      AddRef();
      *ppv = static_cast<IStreamStartAddress*>(this);
      return S_OK;
    }
    return ReadOnlyStream::QueryInterface(riid, ppv);
  }
  // Both bases declare AddRef and Release. Sending them to ReadOnlyStream keeps a single count,
  // whichever interface pointer the caller holds.
  ULONG AddRef() override { return ReadOnlyStream::AddRef(); }
  ULONG Release() override { return ReadOnlyStream::Release(); }
  [[nodiscard]] HRESULT get_StartAddress(LONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(image_->settings.base);
    return S_OK;
  }

  // Serves any offset and length from 2048-byte sectors. At position 1000 with 5000 bytes wanted
  // and enough image left, it copies 1048 bytes out of sector 0, reads sector 1 whole, then copies
  // 1904 bytes from sector 2. A read at the end of the image returns S_OK with 0 bytes.
  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!pv) return STG_E_INVALIDFUNCTION;
    uint64_t size = total_bytes();
    auto* out = static_cast<uint8_t*>(pv);
    ULONG done = 0;
    while (done < cb && position_ < size) {
      uint32_t sector = static_cast<uint32_t>(position_ / kSector);
      uint32_t within = static_cast<uint32_t>(position_ % kSector);
      uint64_t want = std::min<uint64_t>(cb - done, size - position_);
      // On a sector boundary all the whole sectors go straight into the caller's buffer in one
      // call. Only a partial sector at the start or end takes the detour through the local buffer.
      if (within == 0 && want >= kSector) {
        uint32_t n = static_cast<uint32_t>(want / kSector);
        if (Status read = fsi_read_sectors(*image_, reader_, sector, n, out + done); !read.ok()) return failed(read);
        done += n * kSector;
        position_ += uint64_t{n} * kSector;
        continue;
      }
      uint8_t one[kSector];
      if (Status read = fsi_read_sectors(*image_, reader_, sector, 1, one); !read.ok()) return failed(read);
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, kSector - within));
      std::memcpy(out + done, one + within, n);
      done += n;
      position_ += n;
    }
    if (read) *read = done;
    return S_OK;
  }

  // The failure, with the source it concerns, of the last Read that failed.
  const Status& last_failure() const { return failure_; }

 private:
  // Keeps the full status, since Read can return only its code; image_stream_failure fetches the
  // text afterwards.
  HRESULT failed(Status status) {
    failure_ = std::move(status);
    return failure_.code;
  }
  uint64_t total_bytes() const { return uint64_t{image_->total_sectors} * kSector; }
  [[nodiscard]] HRESULT stream_size(uint64_t& size) const override {
    size = total_bytes();
    return S_OK;
  }
  // The clone shares the finished image but has its own reader and failure, so reading one stream
  // does not disturb the other.
  ReadOnlyStream* clone_at_start() const override { return new ImageStream(image_); }

  std::shared_ptr<const FsiImage> image_;
  FsiReader reader_;
  Status failure_;
};

class Result final : public Imapi2Object<IFileSystemImageResult> {
 public:
  explicit Result(std::shared_ptr<const FsiImage> image) : image_(std::move(image)) {}
  [[nodiscard]] HRESULT get_ImageStream(IStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = new ImageStream(image_);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_TotalBlocks(LONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(image_->total_sectors);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_BlockSize(LONG* value) override {
    if (!value) return E_POINTER;
    *value = kSector;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_ChangedNames(LONG* count, BSTR* example) override {
    if (!count || !example) return E_POINTER;
    // The counts are capped at 0x7FFFFFFF in this method and the next, because a larger one would
    // turn negative as a LONG.
    FsiNameChanges changes = fsi_name_changes(*image_);
    *count = static_cast<LONG>(std::min<uint64_t>(changes.count, 0x7FFFFFFF));
    *example = SysAllocString(changes.example.c_str());
    return *example ? S_OK : E_OUTOFMEMORY;
  }
  [[nodiscard]] HRESULT get_DeepFolders(LONG* count, BSTR* example) override {
    if (!count || !example) return E_POINTER;
    *count = static_cast<LONG>(std::min<uint64_t>(image_->deep_iso_folders, 0x7FFFFFFF));
    *example = SysAllocString(image_->deep_iso_example.c_str());
    return *example ? S_OK : E_OUTOFMEMORY;
  }

 private:
  const IID& interface_id() const override { return IID_IFileSystemImageResult; }
  std::shared_ptr<const FsiImage> image_;
};

class BootOptions final : public Imapi2Object<IBootOptions> {
 public:
  [[nodiscard]] HRESULT AssignBootImage(IStream* stream) override {
    if (!stream) return E_POINTER;
    STATSTG st{};
    HRESULT hr = stream->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    // Refuses an empty image and one whose size does not fit the 32-bit value of get_ImageSize.
    // The check comes before anything is stored, so a refused stream leaves the earlier boot image
    // in place.
    if (st.cbSize == 0 || st.cbSize > 0xFFFFFFFFull) return IMAPI_E_BOOT_IMAGE_DATA;
    boot_->stream = ComPtr<IStream>((stream->AddRef(), stream));
    boot_->size = st.cbSize;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_BootImage(IStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = boot_->stream.get();
    if (*stream) (*stream)->AddRef();
    return S_OK;
  }
  [[nodiscard]] HRESULT put_PlatformId(PlatformId value) override {
    if (value != PlatformX86 && value != PlatformPowerPC && value != PlatformMac && value != PlatformEFI)
      return IMAPI_E_INVALID_PARAM;
    boot_->platform = value;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_PlatformId(PlatformId* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<PlatformId>(boot_->platform);
    return S_OK;
  }
  [[nodiscard]] HRESULT put_Emulation(EmulationType value) override {
    if (value > EmulationHardDisk) return IMAPI_E_INVALID_PARAM;
    boot_->emulation = value;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_Emulation(EmulationType* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<EmulationType>(boot_->emulation);
    return S_OK;
  }
  [[nodiscard]] HRESULT put_Manufacturer(BSTR) override { return S_OK; }
  [[nodiscard]] HRESULT get_ImageSize(ULONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<ULONG>(boot_->size);
    return S_OK;
  }
  // A copy of the settings for an image (the stream shared).
  std::shared_ptr<FsiBoot> settings() const { return std::make_shared<FsiBoot>(*boot_); }

 private:
  const IID& interface_id() const override { return IID_IBootOptions; }
  std::shared_ptr<FsiBoot> boot_ = std::make_shared<FsiBoot>();
};

class FileSystemImage final : public EventSourceObject<IFileSystemImage> {
 public:
  FileSystemImage() : EventSourceObject(IID_DFileSystemImageImportEvents) {}
  [[nodiscard]] HRESULT get_Root(IFsiDirectoryItem** root) override {
    if (!root) return E_POINTER;
    *root = new DirectoryItem(tree_, tree_->root.get());
    return S_OK;
  }
  [[nodiscard]] HRESULT put_StageFiles(VARIANT_BOOL) override { return S_OK; }  // files are never staged
  [[nodiscard]] HRESULT get_StageFiles(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_VolumeName(BSTR value) override {
    std::string name(bstr_view(value));
    if (name.size() > 255) return IMAPI_E_INVALID_VOLUME_NAME;
    volume_name_ = name;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_VolumeName(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocString(volume_name_.c_str());
    return S_OK;
  }
  [[nodiscard]] HRESULT put_FreeMediaBlocks(LONG value) override {
    if (value < 0) return IMAPI_E_INVALID_PARAM;
    free_blocks_ = static_cast<uint32_t>(value);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_FreeMediaBlocks(LONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(free_blocks_);
    return S_OK;
  }
  [[nodiscard]] HRESULT put_FileSystemsToCreate(FsiFileSystems value) override {
    // Accepts a non-empty mix of the three low bits: 3 passes, while 0 and 8 are refused.
    if (value == 0 || (value & ~7u)) return IMAPI_E_INVALID_PARAM;
    // After an import the new session has to carry the same file systems as the disc, so only the
    // current value may be set again.
    if (session_.imported && value != file_systems_) return IMAPI_E_FILE_SYSTEM_CHANGE_NOT_ALLOWED;
    file_systems_ = value;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_FileSystemsToCreate(FsiFileSystems* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<FsiFileSystems>(file_systems_);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_FileSystemsSupported(FsiFileSystems* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<FsiFileSystems>(7);
    return S_OK;
  }
  [[nodiscard]] HRESULT put_FollowLinks(VARIANT_BOOL value) override {
    if (tree_->frozen) return IMAPI_E_READONLY;
    tree_->follow_links = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_FollowLinks(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = tree_->follow_links ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_RockRidge(VARIANT_BOOL value) override {
    rock_ridge_ = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_RockRidge(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = rock_ridge_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_KeepOwners(VARIANT_BOOL value) override {
    keep_owners_ = value != VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT get_KeepOwners(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = keep_owners_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_UDFRevision(LONG value) override {
    // The revision is written in hex digits, 0x102 for UDF 1.02 and 0x250 for 2.50; the decimal
    // number 102 is refused.
    if (value != 0x102 && value != 0x150 && value != 0x200 && value != 0x201 && value != 0x250)
      return IMAPI_E_INVALID_PARAM;
    udf_revision_ = static_cast<uint32_t>(value);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_UDFRevision(LONG* value) override {
    if (!value) return E_POINTER;
    *value = static_cast<LONG>(udf_revision_);
    return S_OK;
  }
  // Overwrites three settings at once, so a caller's own choices must be set after this call. If
  // the query fails they all keep their values.
  [[nodiscard]] HRESULT ChooseImageDefaults(IDiscRecorder2* recorder) override {
    FsiMediaDefaults defaults;
    HRESULT hr = fsi_media_defaults(recorder, defaults);
    if (FAILED(hr)) return hr;
    file_systems_ = defaults.file_systems;
    udf_revision_ = defaults.udf_revision;
    free_blocks_ = defaults.free_blocks;
    return S_OK;
  }
  [[nodiscard]] HRESULT put_BootImageOptions(IBootOptions* value) override {
    // The old options go first, so null simply removes the boot entry and a failed call leaves the
    // image without one.
    boot_.reset();
    if (!value) return S_OK;
    // The settings are read from the concrete class rather than through the interface, so another
    // implementation of IBootOptions gives E_INVALIDARG.
    auto* own = dynamic_cast<BootOptions*>(value);
    if (!own) return E_INVALIDARG;
    boot_ = own->settings();
    if (!boot_->stream) {
      boot_.reset();
      return IMAPI_E_BOOT_IMAGE_DATA;
    }
    return S_OK;
  }
  [[nodiscard]] HRESULT get_BootImageOptions(IBootOptions** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    return boot_ ? E_NOTIMPL : S_OK;
  }
  [[nodiscard]] HRESULT put_MultisessionInterfaces(SAFEARRAY* value) override { return fsi_take_multisession(value, session_); }
  [[nodiscard]] HRESULT ImportFileSystem(FsiFileSystems* imported) override {
    if (!imported) return E_POINTER;
    *imported = FsiFileSystemNone;
    if (tree_->frozen) return IMAPI_E_READONLY;
    // Reset before the import starts, so a cancel from an earlier run does not stop this one. A
    // handler that calls CancelImport during the event makes the callback return false after that
    // same event, which asks the import to stop.
    cancel_import_ = false;
    HRESULT hr = fsi_import_session(session_, *tree_->root, [this](const FsiImportCount& count) {
      fire_import_update(count);
      return !cancel_import_;
    });
    if (FAILED(hr)) return hr;
    *imported = static_cast<FsiFileSystems>(session_.imported_file_systems);
    // The image takes over what the disc holds: its file systems, its UDF revision if one was
    // found, and the free space left. These replace earlier put_ values, and happen only after a
    // successful import.
    file_systems_ = session_.imported_file_systems;
    if (session_.udf_revision) udf_revision_ = session_.udf_revision;
    free_blocks_ = session_.free_blocks;
    return S_OK;
  }
  [[nodiscard]] HRESULT CancelImport() override {
    cancel_import_ = true;
    return S_OK;
  }
  [[nodiscard]] HRESULT CreateResultImage(IFileSystemImageResult** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    FsiSettings s;
    s.file_systems = file_systems_;
    s.rock_ridge = rock_ridge_;
    s.keep_owners = keep_owners_;
    s.udf_revision = udf_revision_;
    s.volume_name = volume_name_;
    s.free_blocks = free_blocks_;
    // The first sector the image is laid out for, taken from the session to be continued.
    // ImageStream reports the same number through get_StartAddress.
    s.base = fsi_session_base(session_);
    s.build_time = std::time(nullptr);
    s.boot = boot_;
    std::unique_ptr<FsiImage> image;
    // Frozen before the build, so the nodes cannot change once their layout is being computed.
    // Settings such as the volume name are copied into s and may still be changed for a later
    // result.
    tree_->frozen = true;
    HRESULT hr = fsi_build_image(tree_->root, s, image);
    if (FAILED(hr)) {
      tree_->frozen = false;
      return hr;
    }
    *result = new Result(std::shared_ptr<const FsiImage>(std::move(image)));
    return S_OK;
  }

 private:
  const IID& interface_id() const override { return IID_IFileSystemImage; }
  void fire_import_update(const FsiImportCount& count) {
    // The array runs backwards, so a handler's parameters arrive as the image object, the file
    // system, the folder count and the file count.
    VARIANT argv[4];  // the last argument first
    for (auto& v : argv) VariantInit(&v);
    argv[0].vt = VT_I4, argv[0].lVal = static_cast<LONG>(count.files);
    argv[1].vt = VT_I4, argv[1].lVal = static_cast<LONG>(count.folders);
    argv[2].vt = VT_I4, argv[2].lVal = static_cast<LONG>(count.file_system);
    argv[3].vt = VT_UNKNOWN, argv[3].punkVal = self();
    DISPPARAMS params{argv, nullptr, 4, 0};
    point_.fire(DISPID_DFILESYSTEMIMAGEIMPORTEVENTS_UPDATEIMPORT, params);
  }

  std::shared_ptr<FsiTree> tree_ = std::make_shared<FsiTree>();
  std::string volume_name_;
  uint32_t free_blocks_ = 0;
  uint32_t file_systems_ = FsiFileSystemISO9660 | FsiFileSystemJoliet;
  uint32_t udf_revision_ = 0x102;
  bool rock_ridge_ = true;
  bool keep_owners_ = false;
  std::shared_ptr<FsiBoot> boot_;
  FsiSession session_;
  bool cancel_import_ = false;
};

}  // namespace

Status image_stream_failure(IStream* stream, HRESULT hr) {
  // Streams of other classes, and null, give a null cast and end up with the bare code.
  auto* image = dynamic_cast<ImageStream*>(stream);
  // The stream remembers its last failure even after later reads succeed, so the text is used only
  // if its code matches the one the caller is asking about.
  if (image && image->last_failure().code == hr) return image->last_failure();
  return {hr, {}};
}

void imapi2fs_register_classes() {
  static std::once_flag once;
  // Repeated or simultaneous calls register the classes once, and a call that arrives during the
  // registration waits until it is finished.
  std::call_once(once, [] {
    co_register_class(CLSID_MsftFileSystemImage, imapi2_create<FileSystemImage, IFileSystemImage>);
    co_register_class(CLSID_BootOptions, imapi2_create<BootOptions, IBootOptions>);
  });
}
