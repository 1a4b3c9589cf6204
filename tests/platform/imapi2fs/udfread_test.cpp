// Images read by libudfread, the UDF library behind Blu-ray playback on Linux: every revision, the
// tree and every file's bytes as in the sources.
#include <gtest/gtest.h>

extern "C" {
#include <udfread/udfread.h>
}

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fsi_test_util.h"
#include "support/fs_test_util.h"
#include "platform/os/files.h"

namespace {

// One source tree is written as a UDF-only image in each revision, and the walk gathers what the
// library sees in it. Folders are visited recursively, all levels adding to the same two lists:
// the paths found and the files whose bytes differ from the source. The test sorts the paths only
// after the walk and then compares them with the source tree.
struct UdfWalk {
  udfread* udf;
  std::string source;
  std::vector<std::string> listing;  // "dir/" for folders, as list_tree gives it
  std::vector<std::string> differing;

  void folder(const std::string& path) {
    UDFDIR* dir = udfread_opendir(udf, path.empty() ? "/" : path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    udfread_dirent entry;
    while (udfread_readdir(dir, &entry)) {
      std::string name = entry.d_name;
      // Following these entries would make the recursion endless.
      if (name == "." || name == "..") continue;
      std::string rel = path.empty() ? name : path + "/" + name;
      if (entry.d_type == UDF_DT_DIR) {
        listing.push_back(rel + "/");
        folder(rel);
      } else {
        listing.push_back(rel);
        if (read(rel) != read_whole(source + "/" + rel)) differing.push_back(rel);
      }
    }
    udfread_closedir(dir);
  }
  std::string read(const std::string& rel) {
    UDFFILE* file = udfread_file_open(udf, ("/" + rel).c_str());
    // Failures come back as text in place of the data, so the file ends up among the differing
    // ones and the walk goes on.
    if (!file) return "(cannot open)";
    std::string data(static_cast<size_t>(udfread_file_size(file)), '\0');
    ssize_t got = udfread_file_read(file, data.data(), data.size());
    udfread_file_close(file);
    return got == static_cast<ssize_t>(data.size()) ? data : "(short read)";
  }
};

TEST(UdfRead, EveryRevisionOpensWithItsTreeAndContents) {
  TempFolder folder;
  ASSERT_EQ(folder.create("kestrila-udfread-"), S_OK);
  std::string source = folder.file("tree");
  make_awkward_tree(source, false);
  for (uint32_t revision : {0x102u, 0x150u, 0x200u, 0x201u, 0x250u}) {
    SCOPED_TRACE(revision);
    ImageRequest request;
    request.trees = {source};
    request.file_systems = 4;
    request.udf_revision = revision;
    std::string image = folder.file("udf.iso");
    ASSERT_EQ(make_image(request, image), S_OK);
    // Closes the image at the end of each round, also when an assertion leaves early, before the
    // next revision is written to the same path.
    std::unique_ptr<udfread, decltype(&udfread_close)> udf(udfread_init(), udfread_close);
    ASSERT_EQ(udfread_open(udf.get(), image.c_str()), 0);
    EXPECT_STREQ(udfread_get_volume_id(udf.get()), "AWKWARD");
    UdfWalk walk{udf.get(), source, {}, {}};
    walk.folder("");
    std::sort(walk.listing.begin(), walk.listing.end());
    EXPECT_EQ(walk.listing, list_tree(source));
    // The message is evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(walk.differing.empty()) << walk.differing.front();
  }
}

}  // namespace
