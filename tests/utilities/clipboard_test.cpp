/*
 * Tests copying an image to the system clipboard: which byte representations are offered, in what
 * order, and how they read back. clipboard_image_representations turns an image into a PNG entry
 * followed by a TIFF entry, and copy_image_to_clipboard and set_clipboard_contents hand such lists
 * to the clipboard. The tests with a clipboard first start a TestDisplay and then GTK, and read
 * back through the support helpers in this process or in a separate reader process. The reader
 * only gets an answer while this process keeps running its main context, because the owner of the
 * selection answers from there.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>

#include "support/clipboard_reading.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_display.h"
#include "support/test_images.h"
#include "utilities/clipboard.h"
#include "utilities/glib_ptr.h"
#include "utilities/image_encoding.h"
#include "utilities/png_decoding.h"

namespace vindara {
namespace {

using testing::clipboard_mime_types;
using testing::read_clipboard;
using testing::sample_image;

// The two entries must be byte for byte what the capture PNG encoder and the TIFF encoder produce
// for the same image.
TEST(ClipboardRepresentations, PngFirstThenTiff) {
    const RgbaImage image = sample_image(40, 30, 2);
    const auto representations = clipboard_image_representations(image);
    ASSERT_EQ(representations.size(), 2u);
    EXPECT_EQ(representations[0].mime_type, "image/png");
    EXPECT_EQ(representations[1].mime_type, "image/tiff");
    EXPECT_EQ(representations[0].bytes, encode_capture_image(image, ImageFormat::Png).value());
    EXPECT_EQ(representations[1].bytes, encode_tiff(image).value());
}

TEST(ClipboardRepresentations, NothingToOfferMeansNoClipboardChange) {
    // An empty image yields no representations, and both setters refuse an empty list, so the
    // clipboard is left as it was.
    EXPECT_TRUE(clipboard_image_representations(RgbaImage()).empty());
    EXPECT_FALSE(copy_image_to_clipboard(RgbaImage()));
    EXPECT_FALSE(set_clipboard_contents({}));
    // No display has been opened in this process.
    EXPECT_FALSE(set_clipboard_contents({{"image/png", {1, 2, 3}}}));
}

TEST(Clipboard, OffersPngBeforeTiffAndGivesBackTheSourcePixels) {
    // The test display exists before gtk_init_check runs, so GTK has a display to start on.
    testing::TestDisplay display;
    ASSERT_TRUE(gtk_init_check());
    const RgbaImage image = sample_image(120, 80, 3);
    ASSERT_TRUE(copy_image_to_clipboard(image));

    // The position of each type in the offered list is compared, so PNG is required to come before
    // TIFF, not just to be present.
    const auto types = clipboard_mime_types();
    const auto png = std::find(types.begin(), types.end(), "image/png");
    const auto tiff = std::find(types.begin(), types.end(), "image/tiff");
    ASSERT_NE(png, types.end());
    ASSERT_NE(tiff, types.end());
    EXPECT_LT(png, tiff);

    const auto read = read_clipboard("image/png");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->mime_type, "image/png");
    const auto decoded = decode_png(read->bytes);
    ASSERT_TRUE(decoded.has_value());
    // Decoding the PNG read back must give the very pixels that were copied, so no lossy step lies
    // between the image and the clipboard.
    EXPECT_TRUE(*decoded == image);
}

TEST(Clipboard, TiffIsMadeWhenFirstAskedForAndStaysTheSame) {
    testing::TestDisplay display;
    ASSERT_TRUE(gtk_init_check());
    const RgbaImage image = sample_image(90, 70, 6);
    // The image is 90 by 70 and the loop reads TIFF twice; both reads must equal a fresh
    // encode_tiff of the image, so the bytes made at the first request are the ones given again.
    ASSERT_TRUE(copy_image_to_clipboard(image));
    // No PNG was read first: the TIFF comes from the copied bytes alone.
    for (int read = 0; read < 2; ++read) {
        const auto tiff = read_clipboard("image/tiff");
        ASSERT_TRUE(tiff.has_value());
        EXPECT_EQ(tiff->bytes, encode_tiff(image).value());
    }
    // JPEG is never offered; the short 2 second limit keeps this expected failure from waiting for
    // the default timeout.
    EXPECT_FALSE(read_clipboard("image/jpeg", std::chrono::seconds(2)).has_value());
}

TEST(Clipboard, ASingleRepresentationIsOfferedAlone) {
    testing::TestDisplay display;
    ASSERT_TRUE(gtk_init_check());
    // The bytes 9, 8, 7 are no real PNG, so this shows the bytes are offered as given, with no
    // decoding or checking.
    ASSERT_TRUE(set_clipboard_contents({{"image/png", {9, 8, 7}}}));
    const auto read = read_clipboard("image/png");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, (std::vector<std::uint8_t>{9, 8, 7}));
    // Only the type that was set is offered: no TIFF is derived from a PNG entry.
    EXPECT_FALSE(read_clipboard("image/tiff").has_value());
}

TEST(Clipboard, AnotherProcessReadsTheSameBytes) {
    testing::TestDisplay display;
    testing::TempHome home;
    ASSERT_TRUE(gtk_init_check());
    // A 300 by 200 image gives PNG and TIFF payloads large enough that the transfer to the other
    // process is more than a token amount.
    const RgbaImage image = sample_image(300, 200, 4);
    ASSERT_TRUE(copy_image_to_clipboard(image));
    // The representations are computed again from the same image, and the reader's files are
    // compared with them.
    const auto offered = clipboard_image_representations(image);
    // GDK claims the selection on its own connection: another client finds
    // the image only once the server names an owner.
    const xcb_atom_t clipboard = display.atom("CLIPBOARD");
    // The owner is asked through the test display's own XCB connection while GLib's main context
    // keeps running, so GDK can finish claiming the selection.
    ASSERT_TRUE(testing::iterate_main_context_until(
        [&] {
            // CPtr frees the XCB reply; a null reply, as on an error, counts as no owner yet, and
            // the loop tries again.
            CPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                display.connection(), xcb_get_selection_owner(display.connection(), clipboard),
                nullptr));
            return owner && owner->owner != XCB_NONE;
        },
        std::chrono::seconds(60)));

    const auto prefix = home.root() / "read";
    // The reader gets its path, then the output prefix, then the MIME types in offered order, so
    // file prefix.i holds the bytes for offered[i].
    std::vector<std::string> argv = {VINDARA_CLIPBOARD_READER, prefix.string()};
    for (const auto& representation : offered) argv.push_back(representation.mime_type);
    auto reader = testing::ChildProcess::start(argv);
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    // The clipboard owner answers from its main loop, so keep it running
    // while the reader waits for the data.
    std::optional<int> status;
    // Polling with a zero wait never blocks, so each pass also lets the main context answer the
    // reader's clipboard requests.
    testing::iterate_main_context_until(
        [&] {
            status = reader->wait_for_exit(std::chrono::milliseconds(0));
            return status.has_value();
        },
        std::chrono::seconds(90));
    // Zero means the reader wrote a file for every type; a missing status means the 90 second
    // limit ran out.
    ASSERT_EQ(status, 0);
    for (std::size_t i = 0; i < offered.size(); ++i) {
        std::ifstream in(prefix.string() + "." + std::to_string(i), std::ios::binary);
        // The istreambuf_iterator pair reads the whole file as raw bytes.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes, offered[i].bytes) << offered[i].mime_type;
    }
}

}  // namespace
}  // namespace vindara
