// Streams of the vekt library: file input with put-back, seek and block reads; file
// output with printf; error texts; the per-thread error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace {

std::string tempPath(const char* name) {
  return std::string(testing::TempDir()) + "/vekt_stream_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(VektStream, FileInputReadsPutsBackSeeksAndReadsBlocks) {
  const std::string path = tempPath("in");
  std::string content;
  for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(path, std::ios::binary) << content;

  vekt_istream* is = vekt_new_file_istream(path.c_str());
  ASSERT_NE(is, nullptr);
  EXPECT_EQ(is->ops->getc(is), 'a');
  EXPECT_EQ(is->ops->getc(is), 'b');
  EXPECT_EQ(is->ops->ungetc(is, 'b'), 'b');
  EXPECT_EQ(is->ops->tell(is), 1);
  EXPECT_EQ(is->ops->getc(is), 'b');
  // Read across the internal buffer boundary byte by byte.
  std::string got = "ab";
  int c;
  while ((c = is->ops->getc(is)) >= 0) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, content);
  EXPECT_TRUE(is->ops->eof(is));
  EXPECT_FALSE(is->ops->error(is));
  // Rewind, as the reader does at every read.
  ASSERT_EQ(is->ops->seek(is, 0), 0);
  EXPECT_FALSE(is->ops->eof(is));
  EXPECT_EQ(is->ops->getc(is), 'a');
  ASSERT_EQ(is->ops->seek(is, 100000), 0);
  EXPECT_EQ(is->ops->getc(is), 'a' + 100000 % 26);
  // Block read of whole elements.
  ASSERT_EQ(is->ops->seek(is, 199990), 0);
  char buf[8];
  EXPECT_EQ(is->ops->read(is, buf, 4, 2), 2u);
  EXPECT_EQ(std::string(buf, 8), content.substr(199990, 8));
  EXPECT_EQ(is->ops->read(is, buf, 4, 2), 0u);  // two bytes left: no whole element
  EXPECT_EQ(is->ops->getc(is), content[199998]);
  EXPECT_EQ(is->ops->read(is, buf, 0, 5), 0u);
  EXPECT_EQ(vekt_istream_close(is), 0);
  remove(path.c_str());
}

TEST(VektStream, MissingFileGivesNullAndText) {
  EXPECT_EQ(vekt_new_file_istream("/nonexistent/dir/x.plt"), nullptr);
  EXPECT_NE(std::string(vekt_get_error()).find("Cannot open /nonexistent/dir/x.plt for reading"),
            std::string::npos);
  EXPECT_EQ(vekt_new_file_ostream("/nonexistent/dir/y"), nullptr);
  EXPECT_NE(std::string(vekt_get_error()).find("for writing"), std::string::npos);
}

TEST(VektStream, FileOutputWritesBytesAndPrintf) {
  const std::string path = tempPath("out");
  vekt_ostream* os = vekt_new_file_ostream(path.c_str());
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->ops->putc(os, 'I'), 'I');
  EXPECT_EQ(os->ops->putc(os, 0xbf), 0xbf);
  EXPECT_EQ(vekt_ostream_printf(os, "PC%d,%d;", 1, 255), 8);
  std::string big(100000, 'x');
  EXPECT_EQ(vekt_ostream_printf(os, "%s", big.c_str()), 100000);
  EXPECT_EQ(os->ops->tell(os), 2 + 8 + 100000);
  EXPECT_EQ(vekt_ostream_close(os), 0);
  EXPECT_EQ(slurp(path), std::string("I\xbfPC1,255;") + big);
  remove(path.c_str());
}

// Results are written into a cache directory: a link planted where an output file goes must
// never redirect the write to its target, whether a stream or the PNG writer opens it.
TEST(VektStream, OutputFilesAreNeverWrittenThroughALink) {
  const std::string target = tempPath("link_target");
  const std::string link = tempPath("link");
  std::ofstream(target) << "keep";
  remove(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  EXPECT_EQ(vekt_new_file_ostream(link.c_str()), nullptr);
  EXPECT_NE(std::string(vekt_get_error()).find("for writing"), std::string::npos);

  vekt_image* image = vekt_new_png_image(4, 3, 24, 0, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(vekt_image_write_png(image, link.c_str(), 72.0, 72.0), 0);
  vekt_image_destroy(image);

  errno = 0;
  EXPECT_EQ(vekt_open_result_file(link.c_str()), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(slurp(target), "keep");
  remove(link.c_str());
  remove(target.c_str());

  // A new file is not readable by others.
  const std::string fresh = tempPath("fresh");
  remove(fresh.c_str());
  const mode_t saved = umask(022);
  const int fd = vekt_open_result_file(fresh.c_str());
  umask(saved);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  close(fd);
  remove(fresh.c_str());
}

TEST(VektStream, MemoryInputBehavesLikeAFile) {
  vekt_istream* is = vekt::newMemoryIStream("IN;PG;", 6);
  ASSERT_NE(is, nullptr);
  std::string got;
  int c;
  while ((c = is->ops->getc(is)) >= 0) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, "IN;PG;");
  EXPECT_EQ(is->ops->seek(is, 3), 0);
  EXPECT_EQ(is->ops->getc(is), 'P');
  EXPECT_NE(is->ops->seek(is, 7), 0);
  EXPECT_EQ(vekt_istream_close(is), 0);
}

TEST(VektError, TextIsPerThread) {
  EXPECT_EQ(vekt_set_error("main %d", 1), -1);
  std::string other;
  std::thread t([&] {
    other = vekt_get_error();
    vekt_set_error("worker %s", "text");
  });
  t.join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(vekt_get_error(), "main 1");
  std::string longText(5000, 'e');
  vekt_set_error("%s!", longText.c_str());
  EXPECT_EQ(std::string(vekt_get_error()), longText + "!");
}

// A write that fails keeps the system's number beside its text, so that a caller tells a
// full disk by the number and not by how much room the disk shows afterwards.
TEST(VektError, AFailedWriteKeepsItsErrorNumber) {
  vekt_ostream* os = vekt_new_file_ostream("/dev/full");
  ASSERT_NE(os, nullptr) << vekt_get_error();
  const std::string block(1 << 20, 'x');
  const long wrote = os->ops->write(os, block.data(), block.size());
  const int closed = vekt_ostream_close(os);
  EXPECT_TRUE(wrote < 0 || closed != 0);
  EXPECT_EQ(vekt_get_error_number(), ENOSPC) << vekt_get_error();
  EXPECT_NE(std::string(vekt_get_error()).find(std::strerror(ENOSPC)), std::string::npos);

  // Passed on unchanged, the failure keeps its number; a new text has none.
  const std::string text = vekt_get_error();
  vekt_set_error("%s", text.c_str());
  EXPECT_EQ(vekt_get_error_number(), ENOSPC);
  int other = -1;
  std::thread([&] { other = vekt_get_error_number(); }).join();
  EXPECT_EQ(other, 0);
  vekt_set_error("bad drawing");
  EXPECT_EQ(vekt_get_error_number(), 0);

  EXPECT_EQ(vekt_set_system_error(EDQUOT, "quota"), -1);
  EXPECT_EQ(vekt_get_error_number(), EDQUOT);
  EXPECT_STREQ(vekt_get_error(), "quota");
}

std::string g_logged;
VEKT_PRINTF(1, 0) void captureLog(const char* format, va_list args) {
  char buf[256];
  vsnprintf(buf, sizeof buf, format, args);
  g_logged = buf;
}

TEST(VektError, LogGoesToTheReceiver) {
  vekt_log("dropped %d", 1);
  EXPECT_EQ(g_logged, "");
  vekt_set_logger(captureLog);
  vekt_log("scale=%lg", 2.5);
  vekt_set_logger(nullptr);
  EXPECT_EQ(g_logged, "scale=2.5");
}

}  // namespace
