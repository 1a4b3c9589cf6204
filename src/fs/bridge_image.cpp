// Building the bridge image: collecting the sources, laying out both file systems and the file
// data, and serving sectors on demand.
#include "fs/bridge_image.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <new>
#include <unordered_set>

#include "fs/dvd_video.h"
#include "formats/iso9660_records.h"
#include "fs/bridge_iso9660.h"
#include "formats/udf_descriptors.h"
#include "fs/bridge_udf.h"
#include "platform/os/text.h"

namespace {

// Turns folders and files into a disc image that carries ISO 9660 and UDF structures over the same
// file data. The build collects a node tree, fixes the size of the metadata, gives files their
// sectors behind it and only then writes the metadata, since that has to name final positions.
// Reads then take metadata from memory, make the File Entries of files on request, and fetch file
// data from the sources or from in-memory patches. Reads of one image share its single open source
// file, with no locking here.
constexpr uint32_t kSector = 2048;
constexpr int kMaxDepth = 64;
// Folder numbers have to fit the 16-bit parent field of the ISO 9660 path table.
constexpr size_t kMaxFolders = 65535;

// Keeps the failure for the builder's caller and returns -1.
int fail(Status& failure, HRESULT code, std::string message) {
  failure = status_fail(code, std::move(message));
  return -1;
}

// Builds the node tree under the image's root. Its methods return 0, or -1 with failure already
// set, so callers just pass -1 up.
struct Collector {
  BridgeImage& image;
  Status& failure;

  // Adds one item under parent; names is the set of lower-cased names already in parent.
  int add_item(BridgeNode& parent, std::unordered_set<std::string>& names, const std::string& path,
               const std::string& name, bool is_folder, uint64_t size, int64_t time, int depth) {
    if (!names.insert(ascii_lower(name)).second) {
      return fail(failure, HRESULT_FROM_WIN32(EEXIST), "two items are named \"" + name + "\" in the same folder: " + path);
    }
    auto node = std::make_unique<BridgeNode>();
    node->name = name;
    node->is_folder = is_folder;
    node->size = is_folder ? 0 : size;
    node->time = time;
    node->parent = &parent;
    BridgeNode& added = *node;
    parent.children.push_back(std::move(node));
    if (is_folder) return walk(added, path, depth + 1);
    added.source_path = path;
    return 0;
  }

  int walk(BridgeNode& folder, const std::string& path, int depth) {
    if (depth > kMaxDepth) {
      return fail(failure, E_FAIL, "folders are nested too deeply at " + path);
    }
    std::vector<DirEntry> entries;
    if (HRESULT hr = list_directory(path, entries); FAILED(hr)) {  // never left out silently
      failure = status_from_hresult(hr, "cannot list the folder " + path);
      return -1;
    }
    std::unordered_set<std::string> names;
    for (const DirEntry& e : entries) {
      // Links met inside a folder are skipped without an error, which also keeps a link to a
      // parent folder from leading the walk in circles.
      if (e.is_symlink) continue;
      if (add_item(folder, names, path_join(path, e.name), e.name, e.is_directory, e.size,
                   static_cast<int64_t>(e.modified), depth) != 0)
        return -1;
    }
    return 0;
  }

  // A path given by the caller: its attributes, then the item under its leaf name.
  int add_top_level(std::unordered_set<std::string>& names, const std::string& path) {
    std::string name = bridge_leaf_name(path);
    std::error_code ec;
    namespace fs = std::filesystem;
    // Follows a symbolic link, so unlike inside a walked folder, a link named by the caller stands
    // for its target.
    fs::file_status status = fs::status(path, ec);
    // Each later query runs only while ec is clear, since a successful one would reset it and hide
    // the first error from the check below.
    auto written = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
    bool folder = !ec && fs::is_directory(status);
    uint64_t size = !ec && !folder ? fs::file_size(path, ec) : 0;
    if (ec) return fail(failure, HRESULT_FROM_WIN32(ec.value()), "cannot read " + path + ": " + ec.message());
    if (!folder && !fs::is_regular_file(status))
      return fail(failure, E_FAIL, "cannot read " + path + ": not a regular file or folder");
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    return add_item(*image.root, names, path, name, folder, size, seconds.count(), 0);
  }
};

// A folder's own files get their sectors before those of its subfolders. Files that an earlier
// pass has placed are skipped by bridge_place_file.
void place_tree(BridgeImage& image, BridgeNode& folder, uint32_t* cursor) {
  for (auto& c : folder.children)
    if (!c->is_folder) bridge_place_file(image, *c, cursor);
  for (auto& c : folder.children)
    if (c->is_folder) place_tree(image, *c, cursor);
}

// Folder list, UDF blocks and unique IDs, ISO 9660 directory positions; returns the first sector
// after the ISO 9660 directories and the path table position.
int lay_out_metadata(BridgeImage& image, uint32_t& path_table, uint32_t& path_table_sectors, uint32_t& end,
                     Status& failure) {
  image.folders.clear();
  image.file_entries.clear();
  image.folders.push_back(image.root.get());
  image.file_count = 0;
  // Walks breadth first by index, because the loop body appends to the vector and may move its
  // storage. Parents come before their children: a root with A and B, and C inside A, is numbered
  // 1, 2, 3, 4.
  for (size_t i = 0; i < image.folders.size(); ++i) {
    BridgeNode* f = image.folders[i];
    f->folder_number = static_cast<int>(i + 1);
    for (auto& c : f->children) {
      if (c->is_folder) image.folders.push_back(c.get());
      else ++image.file_count;
    }
    if (image.folders.size() > kMaxFolders) {
      return fail(failure, E_FAIL, "too many folders for ISO 9660");
    }
  }
  image.folder_count = static_cast<int>(image.folders.size());

  uint32_t b = 2;
  uint64_t u = 16;
  for (BridgeNode* f : image.folders) {
    f->entry_block = b;
    // 40 bytes for the parent entry without a name; each child adds the size
    // write_udf_file_identifier will produce for it.
    uint32_t length = 40;
    for (auto& c : f->children) length += udf_fid_size(udf_name_length(c->name));
    f->fid_bytes = length;
    f->fid_block = b + 1;
    // One block for the folder's own File Entry, then the rounded-up identifiers: 2049 bytes take
    // 2 blocks, so b advances by 3.
    b += 1 + std::max<uint32_t>(1, (length + kSector - 1) / kSector);
    f->unique_id = f->parent ? u++ : 0;
    for (auto& c : f->children)
      if (!c->is_folder) {
        c->entry_block = b++;
        c->unique_id = u++;
        // b only grows, so file_entries ends up sorted by entry_block, which the binary search in
        // file_entry_at_or_after requires.
        image.file_entries.push_back(c.get());
      }
  }
  image.next_unique_id = u;

  path_table = UDF_PARTITION_START + b;
  path_table_sectors = (iso_path_table_bytes(image) + kSector - 1) / kSector;
  uint32_t sector = path_table + 2 * path_table_sectors;
  for (BridgeNode* f : image.folders) {
    f->iso_extent = sector;
    f->iso_bytes = iso_directory_bytes(*f);
    // Divides without rounding, so iso_directory_bytes must return whole sectors.
    sector += f->iso_bytes / kSector;
  }
  end = sector;
  return 0;
}

// Fills count sectors from the extent e starting at sector first.
int read_extent(BridgeImage& image, const BridgeExtent& e, uint32_t first, uint32_t count, uint8_t* out) {
  BridgeNode& node = *e.node;
  uint64_t position = uint64_t{first - e.first} * kSector;
  uint64_t wanted = uint64_t{count} * kSector;
  uint64_t have = 0;
  if (node.patch) {
    uint64_t limit = std::min<uint64_t>((node.size + kSector - 1) / kSector * kSector, node.patch->size());
    if (position < limit) have = std::min(wanted, limit - position);
    std::memcpy(out, node.patch->data() + position, have);
  } else {
    if (image.open_node != &node) {
      image.open_file.close();
      image.open_node = nullptr;
      if (FAILED(image.open_file.open_read(node.source_path))) return -1;
      image.open_node = &node;
    }
    if (position < node.size) {
      size_t done = 0;
      // Does not ask beyond the recorded size, so a source that has grown since the build adds
      // nothing. If it has shrunk, done comes back smaller and zeros fill the difference.
      if (FAILED(image.open_file.read_at(position, out, std::min(wanted, node.size - position), done))) return -1;
      have = done;
    }
  }
  // Clears the rest of the last sector: reading a 3000-byte file as two sectors leaves 1096 zero
  // bytes.
  std::memset(out + have, 0, wanted - have);
  return 0;
}

}  // namespace

std::string bridge_leaf_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || (name.size() == 2 && name[1] == ':')) return "DISC";
  return name;
}

// Gives a file the sectors from the cursor on and moves the cursor past them. A file is placed
// once, so the order of calls decides the order on the disc. Callers must hand on the same cursor,
// which keeps extents sorted for the binary search in read_bridge_sectors.
void bridge_place_file(BridgeImage& image, BridgeNode& node, uint32_t* cursor) {
  if (node.placed || node.is_folder) return;
  node.placed = true;
  if (node.size == 0) {
    node.data_sector = 0;
    return;
  }
  uint64_t sectors = (node.size + kSector - 1) / kSector;
  node.data_sector = *cursor;
  uint64_t next = *cursor + sectors;
  // Keep the cursor below 2^32 − 1; the build refuses an image that does not fit afterwards.
  *cursor = next >= 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(next);
  image.extents.push_back({node.data_sector, static_cast<uint32_t>(std::min<uint64_t>(sectors, 0xFFFFFFF0u)), &node});
}

// *out stays null unless the build succeeds; then the caller owns the image and releases it with
// free_bridge_image. An early return frees the partly built image.
Status build_bridge_image(std::span<const std::string> paths, const char* label, bool dvd_video, BridgeImage** out) {
  *out = nullptr;
  Status failure;
  try {
    auto image = BridgeImagePtr(new BridgeImage);
    image->build_time = static_cast<int64_t>(std::time(nullptr));
    image->root = std::make_unique<BridgeNode>();
    image->root->is_folder = true;
    image->root->time = image->build_time;
    image->label = utf8_prefix_bytes(label && *label ? label : "DVD_VIDEO", 63);
    image->extents.reserve(256);

    Collector collector{*image, failure};
    const size_t count = paths.size();
    std::string video_ts = count == 1 ? path_join(paths[0], "VIDEO_TS") : std::string();
    // A single folder that holds VIDEO_TS becomes the root itself, so VIDEO_TS lands at the top.
    // In other cases each path is added as an item under the root by its leaf name.
    if (count == 1 && ascii_lower(bridge_leaf_name(paths[0])) != "video_ts" && video_ts.size() <= 1023 &&
        is_directory(video_ts)) {
      if (collector.walk(*image->root, paths[0], 0) != 0) return failure;
    } else {
      std::unordered_set<std::string> names;
      for (const std::string& path : paths)
        if (collector.add_top_level(names, path) != 0) return failure;
    }
    if (dvd_video) {
      if (Status checked = dvd_video_check_tree(*image); !checked.ok()) return checked;
    }

    assign_iso_names(*image->root);
    uint32_t path_table = 0, path_table_sectors = 0, end = 0;
    if (lay_out_metadata(*image, path_table, path_table_sectors, end, failure) != 0) return failure;
    image->meta_sectors = (end + 15) / 16 * 16;
    uint32_t cursor = image->meta_sectors;
    if (dvd_video) dvd_video_place_files(*image, &cursor);
    place_tree(*image, *image->root, &cursor);
    // bridge_place_file stops the cursor at this value, so an image that is too large shows up
    // here instead of wrapping.
    if (cursor >= 0xFFFFFFF0u) {
      const BridgeNode* last = image->extents.empty() ? nullptr : image->extents.back().node;
      return status_fail(HRESULT_FROM_WIN32(EFBIG), (last ? last->source_path : std::string("the content")) +
                                                        " does not fit: the image would be too large");
    }
    // The extra sector after the data is the one read_bridge_sectors fills from last_anchor.
    image->total_sectors = cursor + 1;
    if (dvd_video) dvd_video_patch(*image);

    try {
      // The File Entries of files get no room here because they are made on read: 304 metadata
      // sectors with 10 files store 294.
      image->meta.assign(size_t{image->meta_sectors - image->file_entries.size()} * kSector, 0);
    } catch (const std::bad_alloc&) {
      return status_fail(E_OUTOFMEMORY, "out of memory building the file system");
    }
    write_iso_structures(*image, path_table, path_table_sectors);
    const char* too_large = nullptr;
    if (write_udf_structures(*image, &too_large) != 0)
      return status_fail(HRESULT_FROM_WIN32(EFBIG), format_text(600, "\"%s\" is too large", too_large));
    *out = image.release();
    return {};
  } catch (const std::bad_alloc&) {
    return status_fail(E_OUTOFMEMORY, "out of memory building the file system");
  }
}

namespace {

// The first file whose File Entry lies at or after sector.
std::vector<BridgeNode*>::const_iterator file_entry_at_or_after(const BridgeImage& image, uint32_t sector) {
  return std::lower_bound(image.file_entries.begin(), image.file_entries.end(), sector,
                          [](const BridgeNode* n, uint32_t s) { return UDF_PARTITION_START + n->entry_block < s; });
}

// Fills up to count metadata sectors from first on (stopping before or after a file's File Entry,
// which is made again); returns how many were filled.
uint32_t read_meta_sectors(BridgeImage& image, uint32_t first, uint32_t count, uint8_t* out) {
  auto next = file_entry_at_or_after(image, first);
  if (next != image.file_entries.end() && UDF_PARTITION_START + (*next)->entry_block == first) {
    write_udf_file_entry(image, **next, out);
    return 1;
  }
  // Stored sectors are contiguous only up to the next file's File Entry. With an entry at 300, a
  // request for 8 sectors at 297 copies 3, and the next call makes sector 300.
  uint32_t until = next != image.file_entries.end() ? UDF_PARTITION_START + (*next)->entry_block : image.meta_sectors;
  uint32_t n = std::min(count, until - first);
  std::memcpy(out, bridge_meta_sector(image, first), size_t{n} * kSector);
  return n;
}

}  // namespace

// Subtracts the File Entries of files before sector, which take no room in meta. With entries at
// 300 and 301, sector 305 is at index 303. An entry's own sector has no slot, so callers must not
// ask for it.
uint8_t* bridge_meta_sector(BridgeImage& image, uint32_t sector) {
  auto before = static_cast<size_t>(file_entry_at_or_after(image, sector) - image.file_entries.begin());
  return image.meta.data() + (size_t{sector} - before) * kSector;
}

int read_bridge_sectors(BridgeImage* image, uint32_t first, uint32_t count, void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t last = image->total_sectors - 1;
  while (count > 0) {
    uint32_t n = 1;
    if (first < image->meta_sectors) {
      n = read_meta_sectors(*image, first, std::min(count, image->meta_sectors - first), out);
    } else if (first == last) {
      std::memcpy(out, image->last_anchor, kSector);
    } else if (first > last) {
      n = count;
      std::memset(out, 0, size_t{n} * kSector);
    } else {
      auto next = std::upper_bound(image->extents.begin(), image->extents.end(), first,
                                   [](uint32_t s, const BridgeExtent& e) { return s < e.first; });
      // upper_bound gives the first extent starting after first, so only the one before it can
      // hold the sector. For an extent at 304 with 2 sectors, 305 is inside (1 < 2) and 306 is
      // not.
      if (next != image->extents.begin() && first - (next - 1)->first < (next - 1)->count) {
        const BridgeExtent& e = *(next - 1);
        n = std::min(count, e.first + e.count - first);
        if (read_extent(*image, e, first, n, out) != 0) return -1;
      } else {
        uint32_t until = next != image->extents.end() ? next->first : last;
        n = std::max<uint32_t>(1, std::min(count, until - first));
        std::memset(out, 0, size_t{n} * kSector);
      }
    }
    out += size_t{n} * kSector;
    first += n;
    count -= n;
  }
  return 0;
}

uint32_t bridge_total_sectors(const BridgeImage* image) { return image->total_sectors; }

const char* bridge_patch_log(const BridgeImage* image) { return image->patch_log.c_str(); }

int bridge_layer_breaks(const BridgeImage* image, uint32_t* buffer, int capacity) {
  int n = std::min<int>(capacity, static_cast<int>(image->layer_breaks.size()));
  for (int i = 0; i < n; ++i) buffer[i] = image->layer_breaks[i];
  return std::max(n, 0);
}

void free_bridge_image(BridgeImage* image) { delete image; }

// The source keeps a bare pointer to the image, so the image must outlive it.
uint32_t bridge_image_source_init(BridgeImage* image, SectorSource* source) {
  source->context = image;
  source->sector_count = bridge_total_sectors(image);
  source->read = [](void* context, uint32_t first, uint32_t count, void* buffer) {
    return read_bridge_sectors(static_cast<BridgeImage*>(context), first, count, buffer);
  };
  return source->sector_count;
}
