// Layout of the file-system image and reading its sectors. Sectors in local numbers (0 = the
// image's first sector; the descriptors hold base + local):
//   0-15 system area, 16.. ISO 9660 descriptors (primary, El Torito boot record, Joliet,
//   terminator) and the UDF recognition sequence; with UDF: 32 and 48 the volume descriptor
//   sequences, 64 the integrity descriptor, 256 the anchor, 257 the partition with the file set,
//   the File Entries and file identifiers (UDF 2.50: the metadata and mirror files holding them);
//   then the ISO 9660 and Joliet path tables and directories (each ISO 9660 directory followed by
//   its Rock Ridge continuation areas), the boot catalog and boot image, the
//   file data, and with UDF the closing anchor. Only descriptors and path tables are kept in memory:
//   File Entries, directories and file identifiers are made when their sectors are read.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "formats/iso9660_records.h"
#include "formats/udf_descriptors.h"
#include "platform/imapi2fs/fsi_writers.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/text.h"

namespace {

constexpr uint32_t kSector = 2048;

// Also covers Joliet, which is only made beside ISO 9660 and has the same folders. Folder numbers
// start at 1, so 65535 is the highest one used.
constexpr size_t kPathTableFolders = 65535;

// Rounds up: 0 bytes take no sector, 2048 take one and 2049 take two.
uint32_t sectors_for(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }

// Folders breadth first in the order given by order_of(folder); in the ISO 9660 tree (iso), a moved
// folder where it was moved to.
template <class Order>
std::vector<FsiNode*> breadth_first(FsiNode& root, Order&& order_of, bool iso = false) {
  std::vector<FsiNode*> folders{&root};
  for (size_t i = 0; i < folders.size(); ++i)
    for (FsiNode* c : order_of(*folders[i]))
      if (c->is_folder && !(iso && c->iso_parent && c->iso_parent != folders[i])) folders.push_back(c);
  return folders;
}

constexpr int kIsoLevels = 8;  // of an ISO 9660 tree, the root's included

// With Rock Ridge, folders below ISO 9660's eight levels are moved, in the ISO 9660 tree only, into
// a folder of the root (numbered there in the order met); their records' CL, PL and RE entries give
// Rock Ridge readers the real tree. Without, the tree stays as deep as it is and kept_deep receives
// the folders below the eight levels.
void move_deep_folders(FsiNode& root, bool rock_ridge, std::unique_ptr<FsiNode>& moved,
                       std::vector<const FsiNode*>& kept_deep) {
  std::vector<FsiNode*> deep;
  std::vector<std::pair<FsiNode*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [folder, level] = stack.back();
    stack.pop_back();
    for (FsiNode* c : folder->iso_order) {
      if (!c->is_folder) continue;
      c->iso_parent = nullptr;
      c->iso_moved = 0;
      int at = level + 1;
      if (at > kIsoLevels && rock_ridge) {
        deep.push_back(c);
        at = 3;  // below the root and the folder of moved folders
      } else if (at > kIsoLevels) {
        kept_deep.push_back(c);
      }
      stack.emplace_back(c, at);
    }
  }
  if (deep.empty()) return;
  moved = std::make_unique<FsiNode>();
  moved->is_folder = true;
  moved->parent = &root;
  moved->mode = 040755;
  moved->time = root.time;
  auto taken = [&](const std::string& name, const std::string& iso_name) {
    for (const FsiNode* c : root.iso_order)
      if (c->name == name || c->iso_name == iso_name) return true;
    return fsi_find_child(root, name) != nullptr;
  };
  moved->name = ".rr_moved";
  moved->iso_name = "RR_MOVED";
  for (int n = 1; taken(moved->name, moved->iso_name); ++n) {
    moved->name = ".rr_moved" + iso_clash_suffix<std::string>(n);
    moved->iso_name = "RR_MOVED" + iso_clash_suffix<std::string>(n);
  }
  for (size_t i = 0; i < deep.size(); ++i) {
    deep[i]->iso_parent = moved.get();
    deep[i]->iso_moved = static_cast<uint32_t>(i + 1);
  }
  moved->iso_order = deep;
  std::sort(moved->iso_order.begin(), moved->iso_order.end(), [](const FsiNode* a, const FsiNode* b) {
    return iso_compare_identifiers(std::to_string(a->iso_moved), std::to_string(b->iso_moved)) < 0;
  });
  auto at = std::upper_bound(root.iso_order.begin(), root.iso_order.end(), moved.get(), [](const FsiNode* a, const FsiNode* b) {
    return iso_compare_identifiers(a->iso_name, b->iso_name) < 0;
  });
  root.iso_order.insert(at, moved.get());
}

std::vector<FsiNode*> insertion_order(FsiNode& folder) {
  std::vector<FsiNode*> out;
  for (auto& c : folder.children) out.push_back(c.get());
  return out;
}

// What index means depends on the kind: a blob number for FSI_BYTES, the first entry for
// FSI_ENTRIES, the kind of listing for FSI_FOLDER, and for FSI_MIRROR the local sector being
// mirrored.
void add_region(FsiImage& image, uint32_t first, uint32_t count, FsiRegionKind kind, uint32_t index,
                FsiNode* node = nullptr) {
  // An empty region would share its first sector with the next one and could hide it from the
  // search in fsi_read_sectors.
  if (count == 0) return;
  FsiRegion r;
  r.first = first;
  r.count = count;
  r.kind = kind;
  r.index = index;
  r.node = node;
  image.regions.push_back(r);
}

// Reserves zeroed sectors during layout; fsi_write_iso and fsi_write_udf fill them once every
// position is known. The result is an index into image.blobs.
uint32_t add_blob(FsiImage& image, uint32_t first, uint32_t sectors) {
  image.blobs.emplace_back(size_t{sectors} * kSector, 0);
  uint32_t index = static_cast<uint32_t>(image.blobs.size() - 1);
  add_region(image, first, sectors, FSI_BYTES, index);
  return index;
}

bool valid_revision(uint32_t r) { return r == 0x102 || r == 0x150 || r == 0x200 || r == 0x201 || r == 0x250; }

[[nodiscard]] HRESULT check_boot(const FsiBoot& boot) {
  // Indexed by emulation: types 1 to 3 need exactly the size of their diskette, while 0 and 4
  // accept any size but zero. An empty image with a diskette type is reported as a size mismatch,
  // because that test comes first.
  static const uint64_t kFloppy[] = {0, 1228800, 1474560, 2949120};
  if (boot.emulation > 4) return IMAPI_E_INVALID_PARAM;
  if (boot.emulation >= 1 && boot.emulation <= 3 && boot.size != kFloppy[boot.emulation])
    return IMAPI_E_BOOT_EMULATION_IMAGE_SIZE_MISMATCH;
  if (boot.size == 0) return IMAPI_E_BOOT_IMAGE_DATA;
  return S_OK;
}

}  // namespace

uint32_t fsi_file_systems_written(uint32_t requested, bool boot) {
  uint32_t fs = requested & 7;
  if (fs & FsiFileSystemJoliet) fs |= FsiFileSystemISO9660;  // Joliet lives beside the ISO 9660 descriptors
  if (boot) fs |= FsiFileSystemISO9660;                      // so does El Torito
  return fs;
}

HRESULT fsi_build_image(std::shared_ptr<FsiNode> root, const FsiSettings& settings, std::unique_ptr<FsiImage>& out) {
  auto image = std::make_unique<FsiImage>();
  image->root = root;
  image->settings = settings;
  FsiSettings& s = image->settings;
  uint32_t fs = fsi_file_systems_written(s.file_systems, s.boot != nullptr);
  if (fs == 0) return IMAPI_E_NO_OUTPUT;
  if ((fs & FsiFileSystemUDF) && !valid_revision(s.udf_revision)) return IMAPI_E_INVALID_PARAM;
  if (s.boot) {
    HRESULT hr = check_boot(*s.boot);
    if (FAILED(hr)) return hr;
  }
  s.file_systems = fs;

  FsiPlan plan;
  plan.iso = fs & FsiFileSystemISO9660;
  plan.joliet = fs & FsiFileSystemJoliet;
  plan.udf = fs & FsiFileSystemUDF;
  image->metadata_partition = plan.udf && s.udf_revision >= 0x250;
  s.rock_ridge = s.rock_ridge && plan.iso;
  fsi_assign_names(*root, s.rock_ridge);
  std::vector<const FsiNode*> kept_deep;
  move_deep_folders(*root, s.rock_ridge, image->moved, kept_deep);
  if (plan.iso && !kept_deep.empty()) {
    image->deep_iso_folders = kept_deep.size();
    image->deep_iso_example = fsi_image_path(*kept_deep.front());
  }
  plan.iso_folders = breadth_first(*root, [](FsiNode& f) -> const std::vector<FsiNode*>& { return f.iso_order; }, true);
  plan.joliet_folders = breadth_first(*root, [](FsiNode& f) -> const std::vector<FsiNode*>& { return f.joliet_order; });
  plan.udf_folders = breadth_first(*root, insertion_order);
  // A path table names each folder's parent by a 16-bit number: no more folders than it can number.
  if (plan.iso && plan.iso_folders.size() > kPathTableFolders) return IMAPI_E_TOO_MANY_FOLDERS;
  // Later names of a file take their first name's data, UDF entry and unique id once those are laid.
  std::vector<FsiNode*> later_names;
  for (FsiNode* folder : plan.udf_folders)
    for (auto& c : folder->children)
      if (c->hard_link) later_names.push_back(c.get());

  uint32_t cur = 16;
  if (plan.iso) plan.pvd = cur++;
  if (s.boot) plan.boot_record = cur++;
  if (plan.joliet) plan.svd = cur++;
  if (plan.iso) plan.terminator = cur++;
  if (plan.udf) {
    plan.vrs = cur;
    cur += 3;
  }
  uint32_t head_sectors = plan.udf ? FSI_UDF_PARTITION : cur;
  uint32_t head = add_blob(*image, 0, head_sectors);
  cur = head_sectors;

  // UDF: file set, File Entries (one block each, produced when read) and file identifiers.
  uint32_t fsd = 0, metadata_entries = 0;
  if (plan.udf) {
    uint64_t next_id = 16;
    std::vector<FsiNode*>& entries = image->entries;
    for (FsiNode* folder : plan.udf_folders) {
      if (folder == root.get()) {
        folder->unique_id = 0;
        entries.push_back(folder);
      }
      for (auto& c : folder->children) {
        if (c->is_link) {
          size_t bytes = udf_path_components(c->link_target).size();
          if (bytes == 0 || bytes > FSI_UDF_ENTRY_DATA) return HRESULT_FROM_WIN32(ENAMETOOLONG);
        }
        if (c->hard_link) continue;
        c->unique_id = next_id++;
        entries.push_back(c.get());
      }
    }
    // A new session's partition starts at the disc's first sector so that it reaches the files of
    // earlier sessions; a first session's starts at local sector 257.
    image->partition_start = s.base ? 0 : FSI_UDF_PARTITION;
    const uint32_t origin = s.base + FSI_UDF_PARTITION - image->partition_start;  // block of local sector 257
    plan.fsd_block = image->metadata_partition ? 0 : origin;
    plan.metadata_entry_block = origin;
    for (size_t i = 0; i < entries.size(); ++i) entries[i]->udf_entry = plan.fsd_block + static_cast<uint32_t>(2 + i);
    for (FsiNode* n : later_names) {
      n->udf_entry = n->hard_link->udf_entry;
      n->unique_id = n->hard_link->unique_id;
    }
    plan.entry_count = static_cast<uint32_t>(entries.size());
    uint32_t block = plan.fsd_block + 2 + plan.entry_count;
    for (FsiNode* folder : plan.udf_folders) {
      uint32_t bytes = udf_fid_size(0);
      for (auto& c : folder->children) bytes += udf_fid_size(udf_name_length(fsi_udf_name(*c)));
      folder->fid_block = block;
      folder->fid_bytes = bytes;
      block += sectors_for(bytes);
    }
    uint32_t used = block - plan.fsd_block;  // blocks from the file set descriptor on
    uint32_t fsd_sector = FSI_UDF_PARTITION;  // local sector of the file set descriptor
    if (image->metadata_partition) {
      metadata_entries = add_blob(*image, FSI_UDF_PARTITION, 2);
      plan.metadata_start = origin + FSI_UDF_ALLOCATION_UNIT;
      plan.metadata_blocks = (used + FSI_UDF_ALLOCATION_UNIT - 1) / FSI_UDF_ALLOCATION_UNIT * FSI_UDF_ALLOCATION_UNIT;
      plan.mirror_start = plan.metadata_start + plan.metadata_blocks;
      fsd_sector = FSI_UDF_PARTITION + FSI_UDF_ALLOCATION_UNIT;
      cur = FSI_UDF_PARTITION + (plan.mirror_start - origin) + plan.metadata_blocks;
    } else {
      cur = FSI_UDF_PARTITION + used;
    }
    auto local = [&](uint32_t entries_block) { return fsd_sector + (entries_block - plan.fsd_block); };
    fsd = add_blob(*image, fsd_sector, 2);
    add_region(*image, fsd_sector + 2, plan.entry_count, FSI_ENTRIES, 0);
    for (FsiNode* folder : plan.udf_folders)
      add_region(*image, local(folder->fid_block), sectors_for(folder->fid_bytes), FSI_FOLDER, FSI_FILE_IDENTIFIERS,
                 folder);
    if (image->metadata_partition)
      add_region(*image, FSI_UDF_PARTITION + (plan.mirror_start - origin), used, FSI_MIRROR, fsd_sector);
  }

  // ISO 9660 and Joliet path tables, directories (made when read), the boot catalog.
  uint32_t tables_first = cur;
  if (plan.iso) {
    plan.iso_table_sectors = sectors_for(fsi_path_table_bytes(plan.iso_folders, false));
    plan.iso_tables = cur;
    cur += 2 * plan.iso_table_sectors;
  }
  if (plan.joliet) {
    plan.joliet_table_sectors = sectors_for(fsi_path_table_bytes(plan.joliet_folders, true));
    plan.joliet_tables = cur;
    cur += 2 * plan.joliet_table_sectors;
  }
  uint32_t tables = plan.iso ? add_blob(*image, tables_first, cur - tables_first) : 0;
  if (plan.iso) {
    uint32_t serial = 1;
    if (s.rock_ridge)
      for (FsiNode* f : plan.iso_folders) {
        if (!f->parent) f->rr_serial = serial++;
        for (FsiNode* c : f->iso_order)
          if (!c->iso_parent || c->iso_parent == f) c->rr_serial = serial++;
      }
    for (size_t i = 0; i < plan.iso_folders.size(); ++i) {
      FsiNode* f = plan.iso_folders[i];
      f->iso_number = static_cast<int>(i + 1);
      f->iso_bytes = fsi_directory_bytes(*f, false, s.rock_ridge, f->iso_area_sectors);
      f->iso_extent = s.base + cur;
      uint32_t sectors = f->iso_bytes / kSector + f->iso_area_sectors;
      add_region(*image, cur, sectors, FSI_FOLDER, FSI_ISO_DIRECTORY, f);
      cur += sectors;
    }
  }
  if (plan.joliet) {
    for (size_t i = 0; i < plan.joliet_folders.size(); ++i) {
      FsiNode* f = plan.joliet_folders[i];
      f->joliet_number = static_cast<int>(i + 1);
      uint32_t no_areas = 0;
      f->joliet_bytes = fsi_directory_bytes(*f, true, false, no_areas);
      f->joliet_extent = s.base + cur;
      add_region(*image, cur, f->joliet_bytes / kSector, FSI_FOLDER, FSI_JOLIET_DIRECTORY, f);
      cur += f->joliet_bytes / kSector;
    }
  }
  uint32_t catalog = 0;
  if (s.boot) {
    plan.catalog = cur;
    catalog = add_blob(*image, cur++, 1);
  }
  if (s.boot) {
    plan.boot_image = cur;
    add_region(*image, cur, sectors_for(s.boot->size), FSI_BOOT, 0);
    cur += sectors_for(s.boot->size);
  }

  // File data, folder by folder.
  uint64_t total = cur;
  for (FsiNode* folder : plan.udf_folders)
    for (auto& c : folder->children) {
      if (c->is_folder || c->is_link || c->hard_link) continue;
      if (c->imported) {
        c->data_sector = c->old_sector;
        continue;
      }
      c->data_sector = c->size ? s.base + static_cast<uint32_t>(total) : 0;
      if (c->size && total + sectors_for(c->size) < 0x7FFFFFFF)
        add_region(*image, static_cast<uint32_t>(total), sectors_for(c->size), FSI_FILE, 0, c.get());
      total += (c->size + kSector - 1) / kSector;
    }
  for (FsiNode* n : later_names) n->data_sector = n->hard_link->data_sector;
  if (plan.udf) plan.anchor = static_cast<uint32_t>(total++);
  if (total > 0x7FFFFFFF) return IMAPI_E_IMAGE_SIZE_LIMIT;
  if (s.free_blocks > 0 && total > s.free_blocks) return IMAPI_E_IMAGE_TOO_BIG;
  image->total_sectors = static_cast<uint32_t>(total);

  uint32_t anchor_blob = 0;
  if (plan.udf) anchor_blob = add_blob(*image, plan.anchor, 1);
  std::sort(image->regions.begin(), image->regions.end(),
            [](const FsiRegion& a, const FsiRegion& b) { return a.first < b.first; });
  if (plan.iso)
    fsi_write_iso(*image, plan, image->blobs[head], image->blobs[tables], tables_first, image->blobs[catalog]);
  if (plan.udf) {
    std::vector<uint8_t> none;
    fsi_write_udf(*image, plan, image->blobs[head], image->blobs[anchor_blob], image->blobs[fsd],
                  image->metadata_partition ? image->blobs[metadata_entries] : none);
  }
  out = std::move(image);
  return S_OK;
}

// Serves the request run by run, each within one region or gap. The reader keeps the last folder
// built and the last file opened, so sequential reads do not repeat that work.
Status fsi_read_sectors(const FsiImage& image, FsiReader& reader, uint32_t first, uint32_t count, uint8_t* buffer) {
  const auto& regions = image.regions;
  while (count > 0) {
    auto it = std::upper_bound(regions.begin(), regions.end(), first,
                               [](uint32_t s, const FsiRegion& r) { return s < r.first; });
    if (it == regions.begin() || first >= std::prev(it)->first + std::prev(it)->count) {
      // Sectors in no region read as zeros. If the next region starts at 32, a request for 10
      // sectors from 25 clears 7 and takes the other 3 from that region.
      uint32_t next = it == regions.end() ? first + count : it->first;
      uint32_t n = std::min(count, next - first);
      std::memset(buffer, 0, size_t{n} * kSector);
      first += n;
      count -= n;
      buffer += size_t{n} * kSector;
      continue;
    }
    const FsiRegion& r = *std::prev(it);
    uint32_t offset = first - r.first;
    uint32_t n = std::min(count, r.count - offset);
    size_t bytes = size_t{n} * kSector;
    switch (r.kind) {
      case FSI_BYTES:
        std::memcpy(buffer, image.blobs[r.index].data() + size_t{offset} * kSector, bytes);
        break;
      case FSI_ENTRIES:
        for (uint32_t i = 0; i < n; ++i)
          fsi_write_file_entry(image, *image.entries[r.index + offset + i], buffer + size_t{i} * kSector);
        break;
      case FSI_FOLDER: {
        // The part belongs to the key because one folder can have an ISO 9660, a Joliet and a UDF
        // listing.
        if (reader.folder != r.node || reader.part != r.index) {
          // Cleared until the new bytes are complete, so an interrupted build is not taken for the
          // old folder's listing.
          reader.folder = nullptr;
          reader.folder_bytes.assign(size_t{r.count} * kSector, 0);
          if (r.index == FSI_FILE_IDENTIFIERS)
            fsi_write_file_identifiers(image, *r.node, reader.folder_bytes.data());
          else
            fsi_write_directory(*r.node, r.index == FSI_JOLIET_DIRECTORY,
                                r.index == FSI_ISO_DIRECTORY && image.settings.rock_ridge, image.settings.keep_owners,
                                reader.folder_bytes.data());
          reader.folder = r.node;
          reader.part = r.index;
        }
        std::memcpy(buffer, reader.folder_bytes.data() + size_t{offset} * kSector, bytes);
        break;
      }
      case FSI_MIRROR: {
        // Goes only one level deep, since the mirrored range holds no mirror region itself.
        if (Status read = fsi_read_sectors(image, reader, r.index + offset, n, buffer); !read.ok()) return read;
        break;
      }
      case FSI_BOOT:
      case FSI_FILE: {
        uint64_t size = r.kind == FSI_BOOT ? image.settings.boot->size : r.node->size;
        uint64_t at = uint64_t{offset} * kSector;
        // The last sector may be partly filled: for 5000 bytes, offset 2 starts at 4096, so 904
        // bytes are read and 1144 zeroed. size - at cannot wrap, because the region has only as
        // many sectors as the size needs.
        size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, size - at));
        size_t done = 0;
        HRESULT hr = S_OK;
        IStream* stream = r.kind == FSI_BOOT ? image.settings.boot->stream.get() : r.node->stream.get();
        std::string source = r.kind == FSI_BOOT ? std::string("the boot image") : fsi_source_path(*r.node);
        if (source.empty()) source = r.node->name;  // a file given as a stream has no path
        if (r.kind == FSI_FILE && !r.node->stream) {
          if (reader.node != r.node) {
            // Forgotten before opening, so a failed open is tried again on the next read.
            reader.node = nullptr;
            reader.file.close();
            hr = reader.file.open_read(source);
            if (FAILED(hr)) return status_from_hresult(hr, "cannot read " + source);
            reader.node = r.node;
          }
          hr = reader.file.read_at(at, buffer, want, done);
        } else {
          // Seeks for each run, since the position is wherever the stream was last left.
          hr = stream->Seek(static_cast<int64_t>(at), STREAM_SEEK_SET, nullptr);
          while (SUCCEEDED(hr) && done < want) {
            ULONG got = 0;
            ULONG ask = static_cast<ULONG>(std::min<size_t>(want - done, 1u << 30));
            hr = stream->Read(buffer + done, ask, &got);
            // Zero bytes mean the end of the stream even when the call succeeds; the length check
            // below reports it.
            if (got == 0) break;
            done += got;
          }
        }
        if (FAILED(hr)) return status_from_hresult(hr, "cannot read " + source);
        if (done < want)
          return status_fail(r.kind == FSI_BOOT ? IMAPI_E_BOOT_IMAGE_DATA : STG_E_READFAULT,
                             format_text(600, "%s is shorter than expected: it ends at byte %llu of %llu (changed since "
                                              "it was added?)",
                                         source.c_str(), static_cast<unsigned long long>(at + done),
                                         static_cast<unsigned long long>(size)));
        std::memset(buffer + want, 0, bytes - want);
        break;
      }
    }
    first += n;
    count -= n;
    buffer += bytes;
  }
  return {};
}
