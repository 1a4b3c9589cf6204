/*
 * Builds source trees full of difficult names and sizes, turns a request into an image file
 * through the COM service, and reduces folder trees to lists that can be compared. A test usually
 * makes a tree, passes its path to make_image, unpacks the result with an outside tool and
 * compares both sides with list_tree or hash_tree. Both lists come back sorted, so equal trees
 * give equal vectors. COM is initialised on the calling thread and left so, which lets make_image
 * be called repeatedly.
 */
#include "fsi_test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "support/fs_test_util.h"
#include "platform/com/com_ptr.h"
#include "platform/os/file_stream.h"
#include "platform/imapi2fs/imapi2fs.h"

namespace fsys = std::filesystem;

void make_awkward_tree(const std::string& folder, bool big) {
  // The relative path is part of the data, so files written through this helper all have different
  // hashes, and one that is lost or doubled shows even where names cannot be compared.
  auto file = [&](const std::string& rel, const std::string& data) { put_file(folder + "/" + rel, data + "\n" + rel); };
  file("Grüße/日本語 ファイル.txt", "unicode");
  file("Grüße/Ελληνικά.dat", "greek");
  file(std::string(196, 'a') + ".txt", "long name");
  file(std::string(200, 'F') + "/inside.txt", "long folder");
  for (const char* n : {"report-2024.txt", "report_2024.txt", "Report 2024.txt", "REPORT+2024.TXT", "report.2024.txt"})
    file(std::string("collide/") + n, n);
  // This name and the next differ only at character 71, past the 64 that Joliet traditionally
  // allows, so cutting them makes them collide.
  file("collide/" + std::string(70, 'x') + "1.text", "joliet cut one");
  file("collide/" + std::string(70, 'x') + "2.text", "joliet cut two");
  std::string wide;
  for (int i = 0; i < 140; ++i) wide += "ü";
  file("collide/" + wide + "A", "udf cut A");
  file("collide/" + wide + "B", "udf cut B");
  fsys::create_directories(folder + "/empty folder");
  fsys::create_directories(folder + "/nested/empty");
  std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/d9";
  file(deep + "/bottom.txt", "nine levels");
  // Written directly, because the helper would add the path and the file would not be empty.
  put_file(folder + "/empty.bin", "");
  std::string random(300000, '\0');
  uint32_t x = 12345;
  // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run. The shift takes
  // bits 16 to 23, as the low bits of such a generator repeat quickly.
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  put_file(folder + "/random.bin", random);
  if (big) {
    // The file is sparse with text only near its two ends. The tail text takes 20 bytes with its
    // terminator and stops 7 bytes before the end, so lost or shifted data beyond 4 GiB changes
    // the comparison.
    put_sparse_file(folder + "/big.bin", BIG_FILE_BYTES);
    int fd = ::open((folder + "/big.bin").c_str(), O_WRONLY);
    const char head[] = "start of the big file";
    const char tail[] = "the end, past 4 GiB";
    (void)!::pwrite(fd, head, sizeof head, 0);
    (void)!::pwrite(fd, tail, sizeof tail, BIG_FILE_BYTES - sizeof tail - 7);
    ::close(fd);
  }
}

HRESULT make_image(const ImageRequest& request, const std::string& path, long* blocks) {
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return hr;
  imapi2fs_register_classes();
  ComPtr<IFileSystemImage> image;
  HRESULT hr = CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, CLSCTX_ALL, IID_IFileSystemImage, image.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = image->put_FileSystemsToCreate(static_cast<FsiFileSystems>(request.file_systems)))) return hr;
  // Zero leaves the revision to the service's own default.
  if (request.udf_revision && FAILED(hr = image->put_UDFRevision(static_cast<LONG>(request.udf_revision)))) return hr;
  if (FAILED(hr = image->put_RockRidge(request.rock_ridge ? VARIANT_TRUE : VARIANT_FALSE))) return hr;
  if (FAILED(hr = image->put_KeepOwners(request.keep_owners ? VARIANT_TRUE : VARIANT_FALSE))) return hr;
  // The string is freed before hr is examined, so a failure does not leak it; the tree paths below
  // are handled the same way.
  BSTR label = SysAllocString(request.label.c_str());
  hr = image->put_VolumeName(label);
  SysFreeString(label);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = image->put_FreeMediaBlocks(static_cast<LONG>(request.free_blocks)))) return hr;
  if (!request.boot_image.empty()) {
    ComPtr<IBootOptions> boot;
    ComPtr<IStream> data;
    if (FAILED(hr = CoCreateInstance(CLSID_BootOptions, nullptr, CLSCTX_ALL, IID_IBootOptions, boot.put_void()))) return hr;
    if (FAILED(hr = SHCreateStreamOnFileEx(request.boot_image.c_str(), STGM_READ, 0, VARIANT_FALSE, nullptr, data.put())))
      return hr;
    if (FAILED(hr = boot->put_PlatformId(request.boot_efi ? PlatformEFI : PlatformX86))) return hr;
    if (FAILED(hr = boot->put_Emulation(static_cast<EmulationType>(request.boot_emulation)))) return hr;
    if (FAILED(hr = boot->AssignBootImage(data.get()))) return hr;
    if (FAILED(hr = image->put_BootImageOptions(boot.get()))) return hr;
  }
  ComPtr<IFsiDirectoryItem> root;
  if (FAILED(hr = image->get_Root(root.put()))) return hr;
  for (const std::string& tree : request.trees) {
    BSTR source = SysAllocString(tree.c_str());
    // VARIANT_FALSE puts the folder's contents straight into the image root instead of under a
    // folder of its own name.
    hr = root->AddTree(source, VARIANT_FALSE);
    SysFreeString(source);
    if (FAILED(hr)) return hr;
  }
  ComPtr<IFileSystemImageResult> result;
  if (FAILED(hr = image->CreateResultImage(result.put()))) return hr;
  LONG total = 0;
  if (FAILED(hr = result->get_TotalBlocks(&total))) return hr;
  // The count is handed out once the layout is known, so a caller has it even if writing the file
  // fails afterwards.
  if (blocks) *blocks = total;
  ComPtr<IStream> stream;
  if (FAILED(hr = result->get_ImageStream(stream.put()))) return hr;
  // Truncating matters, since zero blocks are skipped below and old data of a reused file would
  // show through the gaps.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return E_FAIL;
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t written = 0;
  for (;;) {
    ULONG got = 0;
    hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (FAILED(hr) || got == 0) break;
    static const std::vector<uint8_t> zeros(1 << 20);
    // Chunks that are entirely zero are not written, which leaves holes and keeps an image with
    // big.bin small on disk. zeros is as long as the buffer, so got never runs past it.
    bool zero = std::memcmp(buffer.data(), zeros.data(), got) == 0;
    if (!zero && ::pwrite(fd, buffer.data(), got, static_cast<off_t>(written)) != static_cast<ssize_t>(got)) hr = E_FAIL;
    written += got;
    if (FAILED(hr)) break;
  }
  // Skipped zeros at the end leave the file too short, so it is extended to the full length here.
  if (SUCCEEDED(hr) && ::ftruncate(fd, static_cast<off_t>(written)) != 0) hr = E_FAIL;
  ::close(fd);
  // The stream must deliver exactly the announced number of 2048-byte blocks; a shorter or longer
  // one counts as a failure.
  if (SUCCEEDED(hr) && written != uint64_t(total) * 2048) hr = E_FAIL;
  return SUCCEEDED(hr) ? S_OK : hr;
}

std::vector<std::string> list_tree(const std::string& root) {
  std::vector<std::string> out;
  for (auto& e : fsys::recursive_directory_iterator(root)) {
    std::string rel = fsys::relative(e.path(), root).string();
    out.push_back(e.is_directory() ? rel + "/" : rel);
  }
  // Directory iteration has no defined order, so two equal trees could otherwise list differently.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> hash_tree(const std::string& root, const std::string& skip) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string listing;
  // Names are separated by NUL bytes so that spaces survive, and -r keeps sha256sum from running
  // when no file is found. With nothing to skip, a control character stands in as a name the trees
  // do not use.
  run_tool("cd " + shell_quote(root) + " && find . -type f ! -name " + shell_quote(skip.empty() ? "\x01" : skip) +
               " -print0 | sort -z | xargs -0 -r sha256sum",
           &listing);
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(pos, end - pos);
    // Each line has 64 hex digits, two separator characters and then the path, which therefore
    // starts at 66. Shorter lines hold no path and are dropped.
    if (line.size() > 66) out.emplace_back(line.substr(66), line.substr(0, 64));
    pos = end + 1;
  }
  return out;
}
