// Graphs from the real R's png and jpeg devices, drawn as fast as R can:
// images in a loop (a device opened and closed for each), many pages of one
// device, and graphs while R writes records to another output. Every image
// R writes must arrive as one graph record of its own, in order, whatever
// R's timing, so each case runs several times; every record's image is
// decoded by the PNG or JPEG library and holds exactly one image.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/tests/run_fixture.h"

namespace {

using namespace plugin_test;
using Bytes = std::vector<uint8_t>;

struct Image {
  std::string type;  // "PNG" or "JPEG"
  unsigned width;
  unsigned height;
  bool operator==(const Image& o) const {
    return type == o.type && width == o.width && height == o.height;
  }
};

std::ostream& operator<<(std::ostream& out, const Image& i) {
  return out << i.type << " " << i.width << "x" << i.height;
}

std::string Between(const std::string& s, const std::string& before, const std::string& after) {
  const size_t a = s.find(before);
  if (a == std::string::npos) return std::string();
  const size_t b = s.find(after, a + before.size());
  if (b == std::string::npos) return std::string();
  return s.substr(a + before.size(), b - a - before.size());
}

Bytes Base64Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(c));
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<uint8_t>(bits >> have));
    }
  }
  return out;
}

// A PNG that the library decodes whole, holding one signature and ending
// with its IEND chunk. Empty type when it is none.
Image DecodePng(const Bytes& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (b.size() < 20 || !std::equal(kEnd, kEnd + 12, b.end() - 12) ||
      std::search(b.begin() + 1, b.end(), kSignature, kSignature + 8) != b.end())
    return {};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0 &&
                  image.warning_or_error == 0;
  png_image_free(&image);
  if (!ok) return {};
  return {"PNG", image.width, image.height};
}

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf failed;
};

void JpegFailed(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

void JpegQuiet(j_common_ptr) {}

// A JPEG that the library decodes without a warning, using every byte.
Image DecodeJpeg(const Bytes& b) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegFailed;
  errors.manager.output_message = JpegQuiet;
  if (setjmp(errors.failed)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  const bool whole = info.src->bytes_in_buffer == 0 && errors.manager.num_warnings == 0;
  const Image image{"JPEG", info.output_width, info.output_height};
  jpeg_destroy_decompress(&info);
  return whole ? image : Image{};
}

// The image in a graph record's snippet, decoded; its type reads "broken"
// when the snippet's bytes are not one whole image of the type it names.
Image ImageOfSnippet(const std::string& snippet) {
  const std::string type = Between(snippet, "ftype=\"", "\"");
  const Bytes bytes = Base64Decode(Between(snippet, "\">", "</encsection>"));
  if (Between(snippet, "olen=\"", "\"") != std::to_string(bytes.size())) return {"broken", 0, 0};
  Image image = type == "PNG" ? DecodePng(bytes) : type == "JPEG" ? DecodeJpeg(bytes) : Image{};
  if (image.type != type) return {"broken", 0, 0};
  return image;
}

struct Case {
  const char* name;
  std::string script;
  std::vector<Image> images;
  int dataRows;  // records R writes to Output1 between the graphs
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Opens the graph output without drawing: R's devices announce it only for png().
const char kAnnounce[] = "VorlentGraph(2)\ninvisible(dev.off())\n";
const char kNoMargins[] = "par(mar = c(0, 0, 0, 0))\n";

std::vector<Image> Repeated(const Image& image, int n) {
  return std::vector<Image>(static_cast<size_t>(n), image);
}

std::vector<Image> Widening(const char* type, int n, unsigned height) {
  std::vector<Image> out;
  for (int i = 1; i <= n; ++i) out.push_back({type, 40u + static_cast<unsigned>(i), height});
  return out;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"PngDevicePerImage",
                   std::string("for (i in 1:40) {\n"
                               "  png(VorlentReportOutput, width = 40 + i, height = 30)\n") +
                       kNoMargins + "  plot(1:i)\n  invisible(dev.off())\n}\n",
                   Widening("PNG", 40, 30), 0});
  cases.push_back({"PngPagesOfOneDevice",
                   std::string("png(VorlentReportOutput, width = 50, height = 40)\n") + kNoMargins +
                       "for (i in 1:60) plot(1:i)\ninvisible(dev.off())\n",
                   Repeated({"PNG", 50, 40}, 60), 0});
  cases.push_back({"JpegDevicePerImage",
                   std::string(kAnnounce) +
                       "for (i in 1:30) {\n"
                       "  jpeg(VorlentReportOutput, width = 40 + i, height = 20)\n" +
                       kNoMargins + "  plot(1:i)\n  invisible(dev.off())\n}\n",
                   Widening("JPEG", 30, 20), 0});
  cases.push_back({"JpegPagesOfOneDevice",
                   std::string(kAnnounce) + "jpeg(VorlentReportOutput, width = 60, height = 30)\n" +
                       kNoMargins + "for (i in 1:40) plot(1:i)\ninvisible(dev.off())\n",
                   Repeated({"JPEG", 60, 30}, 40), 0});
  std::vector<Image> mixed;
  for (int i = 1; i <= 30; ++i)
    mixed.push_back({i % 2 ? "PNG" : "JPEG", 40u + static_cast<unsigned>(i), 25});
  cases.push_back({"PngAndJpegWithRecordsOnAnotherOutput",
                   std::string("for (i in 1:30) {\n"
                               "  if (i %% 2 == 1) png(VorlentReportOutput, width = 40 + i, "
                               "height = 25) else jpeg(VorlentReportOutput, width = 40 + i, "
                               "height = 25)\n") +
                       kNoMargins +
                       "  plot(1:i)\n  invisible(dev.off())\n"
                       "  write.Vorlent(data.frame(n = i), 1)\n}\n",
                   mixed, 30});
  return cases;
}

class GraphImages : public RunFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (access("/usr/lib/R/bin/R", X_OK) != 0) GTEST_SKIP() << "R is not installed";
    RunFixture::SetUp();
    setenv("R_LIBS", VORLENT_RLIB, 1);
    setenv("LANGUAGE", "en", 1);
  }
};

TEST_P(GraphImages, EveryImageIsOneRecordOfItsOwn) {
  const Case& c = GetParam();
  for (int repeat = 0; repeat < 4; ++repeat) {
    SCOPED_TRACE("run " + std::to_string(repeat + 1));
    run_ = std::make_unique<ToolRun>();
    run_->properties = ToolProperties(c.script);
    ASSERT_TRUE(run_->Create()) << run_->Transcript();
    VorlentHost::Downstream& graphs = run_->AddOutput(u"Graph");
    VorlentHost::Downstream& data = run_->AddOutput(u"Output1");
    run_->PushAllRecords();
    ASSERT_TRUE(run_->Done()) << run_->Transcript();

    std::vector<Image> got;
    for (size_t i = 0; i < graphs.RecordCount(); ++i)
      got.push_back(ImageOfSnippet(Utf8(graphs.FieldText(i, 0))));
    EXPECT_EQ(got, c.images) << run_->Transcript();

    ASSERT_EQ(data.RecordCount(), static_cast<size_t>(c.dataRows)) << run_->Transcript();
    for (int i = 0; i < c.dataRows; ++i)
      EXPECT_EQ(Utf8(data.FieldText(static_cast<size_t>(i), 0)), std::to_string(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(R, GraphImages, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
