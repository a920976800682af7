// The built KEL0.DAT in a pty of 80x25 read through libvterm: it draws a
// picture, waits for a key, and leaves the terminal as it found it, also
// when a signal ends it; a bad file gets one line and a non-zero status.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/pty_terminal.h"
#include "tests/viewer/gif_fixture.h"

namespace kel::viewer {
namespace {

using harness::Millis;
using harness::PtyTerminal;

const std::string kViewer = KEL_VIEWER_PATH;
const std::string kIssueDir = KEL_ISSUE_DIR;
const std::vector<std::string> kEnv = {"TERM=xterm-256color", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
const std::string kBefore = "\x1b[HREADER'S SCREEN\r\n$ ";  // what the terminal showed before

std::vector<std::string> argv_for(const std::string& mode, const std::string& file) {
  return {kViewer, "-SUPPRESS", "-Q", "-M", mode, file};
}

// The viewer in a pty of 80x25 with exactly `env`, run in `cwd` (the issue
// folder unless told), the reader's screen drawn before it starts.
std::unique_ptr<PtyTerminal> viewer(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env = kEnv,
                                    const std::string& before = kBefore, const std::string& cwd = kIssueDir) {
  harness::Launch launch;
  launch.argv = args;
  launch.env = env;
  launch.env_only = true;
  launch.cwd = cwd;
  auto term = std::make_unique<PtyTerminal>(launch);
  term->preload(before);
  return term;
}

// Cells with a colour other than the default background.
int painted_cells(const PtyTerminal& term) {
  int painted = 0;
  for (int row = 1; row <= term.rows(); ++row)
    for (int col = 1; col <= term.cols(); ++col) {
      const harness::Cell c = term.cell(col, row);
      if (!c.default_bg && c.bg_index != 0) ++painted;
    }
  return painted;
}

// Background and foreground colours of the screen.
int distinct_colours(const PtyTerminal& term) {
  std::set<std::uint32_t> colours;
  for (int row = 1; row <= term.rows(); ++row)
    for (int col = 1; col <= term.cols(); ++col) {
      const harness::Cell c = term.cell(col, row);
      colours.insert(c.fg_rgb);
      colours.insert(c.bg_rgb);
    }
  return static_cast<int>(colours.size());
}

void expect_terminal_given_back(const PtyTerminal& term) {
  EXPECT_FALSE(term.alt_screen());
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.row_text(1).rfind("READER'S SCREEN", 0), 0u) << term.screen_text();
}

TEST(ViewerInPty, ShowsThePictureUntilAKeyAndGivesTheTerminalBack) {
  struct Case {
    const char* file;
    const char* mode;
  };
  for (const Case& c : {Case{"KEL3.DAT", "640x480x256"}, Case{"KEL4.DAT", "320x200x256"}}) {
    SCOPED_TRACE(c.file);
    auto owned = viewer(argv_for(c.mode, c.file), kEnv, kBefore);
    PtyTerminal& term = *owned;
    // A full picture in a 4:3 box of an 80x25 screen: about 67x25 cells.
    ASSERT_TRUE(term.wait_until([&] { return painted_cells(term) > 1200; }, Millis(10000)))
        << painted_cells(term) << " cells painted";
    EXPECT_TRUE(term.alt_screen());
    EXPECT_FALSE(term.cursor_visible());
    EXPECT_GT(distinct_colours(term), 20);

    // It waits: no exit without a key.
    EXPECT_FALSE(term.wait_for_exit(Millis(300)));
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    const int status = term.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_terminal_given_back(term);
  }
}

// The terminal is asked for its cursor and autowrap modes, so a reader
// whose cursor was hidden gets it back hidden, not switched on.
TEST(ViewerInPty, GivesModesBackAsFoundNotAsDefault) {
  auto owned = viewer(argv_for("320x200x256", "KEL9.DAT"), kEnv, kBefore + "\x1b[?25l");
  PtyTerminal& term = *owned;
  ASSERT_FALSE(term.cursor_visible());
  ASSERT_TRUE(term.wait_until([&] { return painted_cells(term) > 1200; }, Millis(10000)));
  term.type("\r");
  ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
  EXPECT_FALSE(term.alt_screen());
  EXPECT_FALSE(term.cursor_visible());
}

TEST(ViewerInPty, RedrawsForTheNewSizeWhenResized) {
  auto owned = viewer(argv_for("320x200x256", "KEL8.DAT"), kEnv, "");
  PtyTerminal& term = *owned;
  ASSERT_TRUE(term.wait_until([&] { return painted_cells(term) > 1200; }, Millis(10000)));
  term.resize(120, 40);  // 4:3 of 40 rows with cells 1:2 is 107 columns
  EXPECT_TRUE(term.wait_until([&] { return painted_cells(term) > 3600; }, Millis(10000)))
      << painted_cells(term);
  term.type("q");
  ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
  const int status = term.wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A graphical terminal with 10x20-pixel cells (reported through the pty's
// window size): the picture is the largest 4:3 box of the whole window,
// centred. What the viewer sent says where and how large: the cursor
// placed before the image, the kitty image's cells and pixels, the sixel
// image's pixels; character cells are read off the screen.
TEST(ViewerInPty, PictureFillsTheWindowCentred) {
  struct Case {
    const char* output;
    int cols, rows;
    std::string placed;  // cursor move, then the image's own size
  };
  const Case cases[] = {
      {"kitty", 80, 25, "\x1b[1;7H\x1b_Ga=T,f=32,s=670,v=500,c=67,r=25,"},
      {"kitty", 100, 40, "\x1b[2;1H\x1b_Ga=T,f=32,s=1000,v=760,c=100,r=38,"},
      {"kitty", 120, 30, "\x1b[1;21H\x1b_Ga=T,f=32,s=800,v=600,c=80,r=30,"},
      // The harness's terminal cannot keep the cursor beside a sixel image,
      // so the bottom row stays free; sixel bands are 6 pixels high, so 29
      // rows of 20 pixels hold 576 of them, and 4:3 of that is 768 wide,
      // 216 pixels in from either side: column 23 starts at 220.
      {"sixels", 80, 25, "\x1b[1;9H\x1bP0;1;0q\"1;1;640;480"},
      {"sixels", 120, 30, "\x1b[1;23H\x1bP0;1;0q\"1;1;768;576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
    harness::Launch launch;
    launch.argv = argv_for("640x480x256", "KEL3.DAT");
    launch.env = kEnv;
    launch.env.push_back(std::string("KEL_VIEWER_OUTPUT=") + c.output);
    launch.env_only = true;
    launch.cwd = kIssueDir;
    launch.cols = c.cols;
    launch.rows = c.rows;
    launch.cell_width_px = 10;
    launch.cell_height_px = 20;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_until([&] { return term.transcript().find(c.placed) != std::string::npos; },
                                Millis(10000)));
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
  }
  // A terminal that draws no sixel image over 600x400 pixels (xterm says
  // 1000x1000 and drops a larger one): the picture within that, centred.
  {
    harness::Launch launch;
    launch.argv = argv_for("640x480x256", "KEL3.DAT");
    launch.env = kEnv;
    launch.env_only = true;
    launch.cwd = kIssueDir;
    launch.cell_width_px = 10;
    launch.cell_height_px = 20;
    launch.device_attributes = "\x1b[?2;0;600;400S\x1b[?62;4c";  // the limit, then DA1 with sixel
    PtyTerminal term(launch);
    // 4:3 within 600x400 is 533x400; whole bands make it 528x396, 136
    // pixels in from either side and 52 from top and bottom: column 15,
    // row 4 (the bottom row stays free).
    const std::string placed = "\x1b[4;15H\x1bP0;1;0q\"1;1;528;396";
    EXPECT_TRUE(
        term.wait_until([&] { return term.transcript().find(placed) != std::string::npos; }, Millis(10000)))
        << term.transcript().substr(0, 400);
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
  }
  // Character cells: the same box, read off the screen.
  for (auto [cols, rows, first_col, first_row, last_col, last_row] :
       {std::array{80, 25, 7, 1, 73, 25}, std::array{100, 40, 1, 2, 100, 39}}) {
    SCOPED_TRACE("cells " + std::to_string(cols) + "x" + std::to_string(rows));
    harness::Launch launch;
    launch.argv = argv_for("640x480x256", "KEL3.DAT");
    launch.env = kEnv;
    launch.env.push_back("KEL_VIEWER_OUTPUT=symbols");
    launch.env_only = true;
    launch.cwd = kIssueDir;
    launch.cols = cols;
    launch.rows = rows;
    launch.cell_width_px = 10;
    launch.cell_height_px = 20;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.settle(Millis(300), Millis(10000)));
    int left = cols + 1, right = 0, top = rows + 1, bottom = 0;
    for (int row = 1; row <= rows; ++row)
      for (int col = 1; col <= cols; ++col) {
        const harness::Cell cell = term.cell(col, row);
        if (cell.default_bg || cell.bg_index == 0) continue;
        left = std::min(left, col), right = std::max(right, col);
        top = std::min(top, row), bottom = std::max(bottom, row);
      }
    EXPECT_EQ(left, first_col);
    EXPECT_EQ(top, first_row);
    EXPECT_EQ(right, last_col);
    EXPECT_EQ(bottom, last_row);
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
  }
}

// Launches the viewer on KEL3.DAT (640x480 in 640x480) at `cols` x `rows`,
// the pty reporting cells of `pty_cell_w` x `pty_cell_h` pixels, and the
// terminal answering DA1 with `answers` first.
harness::Launch scripted(int cols, int rows, int pty_cell_w, int pty_cell_h, const std::string& answers,
                         const std::vector<std::string>& extra_env = {}) {
  harness::Launch launch;
  launch.argv = argv_for("640x480x256", "KEL3.DAT");
  launch.env = kEnv;
  launch.env.insert(launch.env.end(), extra_env.begin(), extra_env.end());
  launch.env_only = true;
  launch.cwd = kIssueDir;
  launch.cols = cols;
  launch.rows = rows;
  launch.cell_width_px = pty_cell_w;
  launch.cell_height_px = pty_cell_h;
  launch.device_attributes = answers;
  return launch;
}

// A sixel terminal that reports its text area (CSI 14 t) and its sixel
// areas (XTSMGRAPHICS): the picture is the largest 4:3 inside both, in
// whole six-pixel bands, centred, and its last band ends inside the
// screen, so the screen never scrolls. The pty's own pixel size is wrong
// in every case (xterm counts its border, gateways guess): the terminal's
// answers win.
TEST(ViewerInPty, SixelPictureFitsTheTextAreaTheTerminalReports) {
  // xterm -ti vt340 with 10x20 cells: text area, cell, current and largest
  // sixel area, mode 8452 known (reset), DA1 with sixel.
  const auto xterm = [](int w, int h) {
    return "\x1b[4;" + std::to_string(h) + ";" + std::to_string(w) + "t\x1b[6;20;10t\x1b[?2;0;" +
           std::to_string(std::min(w, 1000)) + ";" + std::to_string(std::min(h, 1000)) +
           "S\x1b[?2;0;1000;1000S\x1b[?8452;2$y\x1b[?63;1;2;4;6;9;15;16;22;28c";
  };
  struct Case {
    const char* name;
    int cols, rows, pty_cell_w, pty_cell_h;
    std::string answers;
    std::string placed;  // cursor move, what goes with it, the image's size
    std::string after;   // what follows the image
  };
  // clang-format off
  const Case cases[] = {
      // 800x500: 4:3 is 666x500, whole bands 664x498, from column 8; down
      // to the bottom row, so the cursor stays beside it (8452) meanwhile.
      {"xterm 80x25", 80, 25, 11, 21, xterm(800, 500), "\x1b[1;8H\x1b[?8452h\x1bP0;1;0q\"1;1;664;498",
       "\x1b\\\x1b[?8452l"},
      // 1200x800 within 1000x1000: 1000x750, 100 pixels each side, 20 above
      // and 30 below (rows start every 20 pixels).
      {"xterm 120x40, 1000x1000 at most", 120, 40, 11, 21, xterm(1200, 800), "\x1b[2;11H\x1bP0;1;0q\"1;1;1000;750",
       "\x1b\\\x1b[0m"},
      // The pty says 560x400, the terminal 771x475: cells of 9.64x19, the
      // bottom row free (mode 8452 unknown), 608x456 from column 9.
      {"wrong pty size, fractional cells", 80, 25, 7, 16, "\x1b[4;475;771t\x1b[?62;4c",
       "\x1b[1;9H\x1bP0;1;0q\"1;1;608;456", "\x1b\\\x1b[0m"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyTerminal term(scripted(c.cols, c.rows, c.pty_cell_w, c.pty_cell_h, c.answers));
    const std::string& out = term.transcript();
    ASSERT_TRUE(term.wait_until(
        [&] {
          return out.find(c.placed) != std::string::npos &&
                 out.find("\x1b\\", out.find(c.placed)) != std::string::npos;
        },
        Millis(10000)))
        << out.substr(0, 600);
    const std::size_t end = out.find("\x1b\\", out.find(c.placed));
    EXPECT_EQ(out.compare(end, c.after.size(), c.after), 0) << out.substr(end, 20);
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    EXPECT_TRUE(WIFEXITED(term.wait_status()) && WEXITSTATUS(term.wait_status()) == 0);
  }
}

// The magazine's web page (xterm.js with its image add-on) gets the GIF
// file itself as an inline image, sized in pixels to fit inside the text
// area it reports, whatever its cells' fractions (it reports 10 pixels for
// a cell of 9.63), and centred. A GIF whose first frame is more than one
// image is drawn from its composed pixels (sixels) instead.
TEST(ViewerInPty, WebPageGetsTheGifItselfFittedInPixels) {
  const std::vector<std::string> web = {"TERM_PROGRAM=kelmarith-web", "COLORTERM=truecolor"};
  const std::string file = harness::read_file(kIssueDir + "/KEL3.DAT");
  ASSERT_FALSE(file.empty());
  struct Case {
    const char* name;
    int cols, rows;
    int text_w, text_h;  // what CSI 14 t answers
    int cell_w, cell_h;  // what CSI 16 t answers, and the pty: rounded
  };
  const Case cases[] = {
      {"80x25, zoom 1", 80, 25, 770, 475, 10, 19},
      {"100x40, zoom 1", 100, 40, 963, 760, 10, 19},
      {"80x25, zoom 1.25", 80, 25, 963, 594, 12, 24},
      {"100x40, zoom 1.25", 100, 40, 1204, 950, 12, 24},
      // What the page answers with its own font: whole 9x19 cells at zoom 1;
      // 9.6x19.2 at 1.25, which it reports as 10x19.
      {"the page, 80x25, zoom 1", 80, 25, 720, 475, 9, 19},
      {"the page, 100x40, zoom 1", 100, 40, 900, 760, 9, 19},
      {"the page, 80x25, zoom 1.25", 80, 25, 768, 480, 10, 19},
      {"the page, 100x40, zoom 1.25", 100, 40, 960, 768, 10, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answers = "\x1b[4;" + std::to_string(c.text_h) + ";" + std::to_string(c.text_w) +
                                "t\x1b[6;" + std::to_string(c.cell_h) + ";" + std::to_string(c.cell_w) +
                                "t\x1b[?62;4;9;22c";
    PtyTerminal term(scripted(c.cols, c.rows, c.cell_w, c.cell_h, answers, web));
    const std::string& out = term.transcript();
    const std::string osc = "\x1b]1337;File=inline=1;size=" + std::to_string(file.size()) + ";";
    ASSERT_TRUE(
        term.wait_until([&] { return out.find('\x07', out.find(osc)) != std::string::npos; }, Millis(10000)))
        << out.substr(0, 400);
    const std::size_t at = out.find(osc);
    int row = 0, col = 0, w = 0, h = 0;
    const std::size_t cup = out.rfind("\x1b[", at - 1);
    ASSERT_EQ(std::sscanf(out.c_str() + cup, "\x1b[%d;%dH", &row, &col), 2);
    ASSERT_EQ(cup + ("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H").size(), at)
        << "placed right before";
    ASSERT_EQ(
        std::sscanf(out.c_str() + at + osc.size(), "width=%dpx;height=%dpx;preserveAspectRatio=0:", &w, &h),
        2);
    const std::size_t data = out.find(':', at) + 1;
    const std::string sent = out.substr(data, out.find('\x07', data) - data);
    gsize decoded_size = 0;
    guchar* decoded = g_base64_decode(sent.c_str(), &decoded_size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), decoded_size), file) << "the file's own bytes";
    g_free(decoded);
    // Inside the screen in pixels, the bottom row left for the cursor; the
    // largest 4:3 there; centred on the screen: its margins differ by at
    // most a cell, or, down, by the free row (and the pixel the area's
    // whole pixels lose) when the picture fills the area.
    const double cw = static_cast<double>(c.text_w) / c.cols, ch = static_cast<double>(c.text_h) / c.rows;
    const double area_h = (c.rows - 1) * ch;
    const double left = (col - 1) * cw, right = c.text_w - left - w;
    const double top = (row - 1) * ch, bottom = c.text_h - top - h;
    EXPECT_LE(left + w, c.text_w + 1e-6);
    EXPECT_LE(top + h, area_h + 1e-6);
    EXPECT_NEAR(static_cast<double>(w) / h, 4.0 / 3.0, 0.01);
    EXPECT_TRUE(w >= c.text_w - 2 || h >= std::floor(area_h) - 2) << w << "x" << h << " fills neither side";
    EXPECT_LE(std::abs(left - right), cw + 1e-6) << "left " << left << ", right " << right;
    EXPECT_LE(std::abs(top - bottom), ch + 1) << "top " << top << ", bottom " << bottom;
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
  }
  // Two image blocks make the first frame: no longer the file as it is.
  testing::GifPlan plan;
  plan.width = 64;
  plan.height = 48;
  for (int i = 0; i < 2; ++i) {
    testing::GifBlock block;
    block.top = i * 24;
    block.width = 64;
    block.height = 24;
    block.indices.assign(64 * 24, static_cast<std::uint8_t>(i + 1));
    plan.blocks.push_back(block);
  }
  const std::string tiles = testing::temp_path("tiles.gif");
  ASSERT_TRUE(testing::write_gif(tiles, plan));
  harness::Launch launch = scripted(80, 25, 10, 19, "\x1b[4;475;770t\x1b[?62;4;9;22c", web);
  launch.argv = argv_for("64x48x256", tiles);
  PtyTerminal term(launch);
  ASSERT_TRUE(term.wait_until([&] { return term.transcript().find("\x1bP0;1;0q") != std::string::npos; },
                              Millis(10000)));
  EXPECT_EQ(term.transcript().find("\x1b]1337"), std::string::npos);
  term.type("x");
  ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
}

// A BBS terminal (TERM=syncterm, no terminfo entry needed) gets sixels when
// it answers for them, else the picture as CP437 blocks and shades in the
// 16 colours: raw bytes, never UTF-8, and no sequence ANSI-BBS lacks.
TEST(ViewerInPty, Cp437TerminalGetsSixelsOrBlockCells) {
  struct Case {
    const char* name;
    std::string device_attributes;
    bool sixels;
  };
  const Case cases[] = {
      {"answers with sixels", "\x1b[?62;4c", true},
      {"no sixels", "\x1b[?62;1c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Launch launch;
    launch.argv = argv_for("640x480x256", "KEL3.DAT");
    launch.env = {"TERM=syncterm", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    launch.env_only = true;
    launch.cwd = kIssueDir;
    launch.device_attributes = c.device_attributes;
    PtyTerminal term(launch);
    ASSERT_TRUE(term.settle(Millis(400), Millis(10000)));
    term.type("x");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    EXPECT_TRUE(WIFEXITED(term.wait_status()) && WEXITSTATUS(term.wait_status()) == 0);
    const std::string& out = term.transcript();
    EXPECT_EQ(out.find("\x1bP0;1;0q") != std::string::npos, c.sixels);
    // Only the ANSI-BBS set: CSI with digits and ';' ending in H, m, J, c,
    // or the cursor's ?25 h/l; sixel data in its DCS.
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(out[i]);
      if (b == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
        std::size_t end = out.find_first_not_of("0123456789;?", i + 2);
        ASSERT_NE(end, std::string::npos);
        const std::string seq = out.substr(i, end + 1 - i);
        const bool cursor = seq == "\x1b[?25l" || seq == "\x1b[?25h";
        EXPECT_TRUE(cursor || (seq.find('?') == std::string::npos &&
                               std::string("HmJc").find(out[end]) != std::string::npos))
            << "sequence " << seq.substr(1);
        i = end;
      } else if (b == 0x1b && i + 1 < out.size() && out[i + 1] == 'P') {
        const std::size_t st = out.find("\x1b\\", i);
        ASSERT_NE(st, std::string::npos);
        i = st + 1;
      } else if (b == 0xE2 && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0x96) {
        ADD_FAILURE() << "a UTF-8 block at byte " << i;
        break;
      } else if (b == 0xDB || b == 0xDC || b == 0xDF || b == 0xDD || b == 0xDE || (b >= 0xB0 && b <= 0xB2)) {
        ++blocks;
      }
    }
    if (c.sixels) {
      EXPECT_EQ(blocks, 0u);
    } else {
      EXPECT_GT(blocks, 500u) << "the picture as CP437 cells";
    }
    EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos);
  }
}

// Image protocols draw outside the cells, so what the viewer sent is read
// directly: the picture, then after the key its removal before the screen
// is left. libvterm, which has no images, only gives the answers.
TEST(ViewerInPty, ImagesAreTakenOffAfterTheKey) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string picture;  // start of the image
    std::string removal;  // what takes it away again
  };
  const std::vector<Case> cases = {
      {"kitty", {"KEL_VIEWER_OUTPUT=kitty"}, "\x1b_Ga=T,", "\x1b_Ga=d,d=I,i="},
      {"kitty through tmux",
       {"KEL_VIEWER_OUTPUT=kitty", "TMUX=/tmp/t,1,0"},
       "\x1bPtmux;\x1b\x1b_Ga=T,",
       "\x1bPtmux;\x1b\x1b_Ga=d,d=I,i="},
      {"sixels", {"KEL_VIEWER_OUTPUT=sixels"}, "\x1bP0;1;0q", "\x1b[2J"},
      {"sixels through tmux",
       {"KEL_VIEWER_OUTPUT=sixels", "TMUX=/tmp/t,1,0"},
       "\x1bPtmux;\x1b\x1bP0;1;0q",
       "\x1b[2J"},
      {"inline GIF", {"KEL_VIEWER_OUTPUT=gif"}, "\x1b]1337;File=inline=1;", "\x1b[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = kEnv;
    env.insert(env.end(), c.env.begin(), c.env.end());
    auto owned = viewer(argv_for("640x480x256", "KEL7.DAT"), env, kBefore);
    PtyTerminal& term = *owned;
    const std::string& picture = c.picture;
    ASSERT_TRUE(
        term.wait_until([&] { return term.transcript().find(picture) != std::string::npos; }, Millis(10000)));
    term.wait_until([] { return false; }, Millis(300));  // the rest of the picture
    const std::size_t shown_end = term.transcript().size();
    term.type(" ");
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    const int status = term.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string& out = term.transcript();
    const std::size_t removal = out.find(c.removal, shown_end);
    const std::size_t left = out.find("\x1b[?1049l", shown_end);
    ASSERT_NE(removal, std::string::npos);
    EXPECT_LT(removal, left);
    if (std::string(c.name).ends_with("through tmux")) {
      // tmux is asked a question after the cursor move and before the image,
      // so it has moved the outer terminal's cursor when the image arrives.
      const std::size_t image_at = out.find(picture);
      const std::size_t move_at = out.rfind("H", image_at);
      const std::size_t question_at = out.find("\x1b[c", move_at);
      EXPECT_LT(question_at, image_at);
    }
    if (std::string(c.name).starts_with("kitty")) {
      // The image deleted is the one that was placed.
      const std::size_t id_at = out.find(",i=", out.find(picture));
      const std::string placed = out.substr(id_at + 3, out.find(',', id_at + 3) - id_at - 3);
      EXPECT_NE(out.find("d=I,i=" + placed + ",", shown_end), std::string::npos) << placed;
    }
    expect_terminal_given_back(term);
  }
}

// A sixel image carries its own palette, so it shows the picture's colours
// as they are, on a terminal whose text has 256 colours too: four bands of
// colours that lie off the 256-colour cube arrive as four colour registers
// of those very colours (sixel registers are in percent), not as the cube's
// nearest entries, which band every gradient and turn its hues grey.
TEST(ViewerInPty, SixelsCarryThePicturesOwnColours) {
  testing::GifPlan plan;
  plan.width = 640;
  plan.height = 480;
  plan.palette = {0x33194c, 0x8c5a3c, 0xe6c873, 0x1f6b5e};
  testing::GifBlock block;
  block.width = plan.width;
  block.height = plan.height;
  for (int y = 0; y < plan.height; ++y)
    for (int x = 0; x < plan.width; ++x) block.indices.push_back(static_cast<std::uint8_t>(y / 120));
  plan.blocks.push_back(block);
  const std::string path = testing::temp_path("bands.gif");
  ASSERT_TRUE(testing::write_gif(path, plan));

  // TERM=xterm, as xterm sets it: its text has 256 colours, not direct ones.
  const std::vector<std::string> env = {"TERM=xterm", "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                        "KEL_VIEWER_OUTPUT=sixels"};
  auto owned = viewer(argv_for("640x480x256", path), env, kBefore);
  PtyTerminal& term = *owned;
  const auto image = [&] {
    const std::size_t start = term.transcript().find("\x1bP0;1;0q");
    return start == std::string::npos
               ? std::string()
               : term.transcript().substr(start, term.transcript().find("\x1b\\", start) - start);
  };
  ASSERT_TRUE(term.wait_until(
      [&] {
        return term.transcript().find("\x1b\\", term.transcript().find("\x1bP0;1;0q")) != std::string::npos;
      },
      Millis(10000)));
  const std::string sixels = image();
  term.type(" ");
  ASSERT_TRUE(term.wait_for_exit(Millis(5000)));

  std::vector<std::array<int, 3>> registers;
  for (std::size_t at = sixels.find('#'); at != std::string::npos; at = sixels.find('#', at + 1)) {
    int n = 0, r = 0, g = 0, b = 0;
    if (std::sscanf(sixels.c_str() + at, "#%d;2;%d;%d;%d", &n, &r, &g, &b) == 4)
      registers.push_back({r, g, b});
  }
  for (std::uint32_t rgb : plan.palette) {
    const std::array<int, 3> want = {static_cast<int>(std::lround(((rgb >> 16) & 0xff) * 100 / 255.0)),
                                     static_cast<int>(std::lround(((rgb >> 8) & 0xff) * 100 / 255.0)),
                                     static_cast<int>(std::lround((rgb & 0xff) * 100 / 255.0))};
    const bool found = std::any_of(registers.begin(), registers.end(), [&](const std::array<int, 3>& reg) {
      return std::abs(reg[0] - want[0]) <= 1 && std::abs(reg[1] - want[1]) <= 1 &&
             std::abs(reg[2] - want[2]) <= 1;
    });
    EXPECT_TRUE(found) << "no colour register near " << want[0] << "%," << want[1] << "%," << want[2]
                       << "% among " << registers.size();
  }
}

TEST(ViewerInPty, SignalEndsItWithTheTerminalRestored) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    auto owned = viewer(argv_for("640x480x256", "KEL5.DAT"), kEnv, kBefore);
    PtyTerminal& term = *owned;
    // Signalled as soon as the picture starts coming, in the middle of it.
    ASSERT_TRUE(term.wait_until([&] { return term.alt_screen(); }, Millis(10000)));
    term.send_signal(sig);
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    const int status = term.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    expect_terminal_given_back(term);
  }
}

TEST(ViewerInPty, BadFileGetsOneLineAndLeavesTheScreenAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing file", argv_for("640x480x256", "NOSUCH.DAT"), 1, "NOSUCH.DAT: cannot open"},
      {"not a GIF", argv_for("640x480x256", "/etc/hostname"), 1, "not a GIF picture"},
      {"no file named", {kViewer, "-Q"}, 2, "no picture file given"},
      {"bad mode", {kViewer, "-M", "640by480", "KEL3.DAT"}, 2, "is no video mode"},
      {"unknown option", {kViewer, "-Z", "KEL3.DAT"}, 2, "unknown option '-Z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = viewer(c.args, kEnv, kBefore);
    PtyTerminal& term = *owned;
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    const int status = term.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(term.screen_text().find(c.message), std::string::npos) << term.screen_text();
    // Nothing but the message: no alternate screen, no mode changes.
    EXPECT_EQ(term.transcript().find('\x1b'), std::string::npos);
    expect_terminal_given_back(term);
  }
}

// A file name is outside data: whatever controls it holds (raw C1 bytes,
// C1 as UTF-8, bytes that are not UTF-8) reach the terminal as '?', in the
// caption under the picture and in the error line alike. The names are
// given relative to their folder, so the caption holds all of them however
// long the temporary folder's path is.
TEST(ViewerInPty, ControlsInAFileNameNeverReachTheTerminal) {
  const harness::TempDir dir("kel-viewer-names");
  const std::string name =
      "c1-\x9b"
      "31m-\xc2\x9b"
      "32m-\xff.gif";
  std::filesystem::create_symlink(kIssueDir + "/KEL5.DAT", dir / name);
  {
    auto owned = viewer({kViewer, "-M", "640x480x256", name}, kEnv, kBefore, dir.str());
    PtyTerminal& term = *owned;
    ASSERT_TRUE(term.wait_for_screen_text("c1-?31m-?32m-?.gif", Millis(10000))) << term.dump();
    EXPECT_EQ(term.transcript().find("c1-\x9b"), std::string::npos);
    EXPECT_EQ(term.transcript().find("-\xc2\x9b"), std::string::npos);
    term.type("q");
    EXPECT_TRUE(term.wait_for_exit(Millis(5000)));
  }
  {
    auto owned = viewer(argv_for("640x480x256",
                                 "NO-\x9b"
                                 "2J-\xc2\x9b"
                                 "2J.DAT"),
                        kEnv, kBefore, dir.str());
    PtyTerminal& term = *owned;
    ASSERT_TRUE(term.wait_for_exit(Millis(5000)));
    EXPECT_TRUE(term.screen_contains("NO-?2J-?2J.DAT: cannot open")) << term.dump();
    EXPECT_EQ(term.transcript().find("\x9b"
                                     "2J"),
              std::string::npos);
  }
}

// The viewer in a window too large for any screen, on a bare pty (the
// harness's terminal would need the memory itself): the terminal answers
// each DA1 with `attributes` (empty: silent). Gives the viewer's peak
// resident memory once the picture is out, and what it wrote first.
struct HugeWindowRun {
  long peak_kb = -1;
  std::size_t written = 0;
  std::string start;  // the first 64 KiB written
  int status = -1;
};

HugeWindowRun run_in_huge_window(int cols, int rows, int xpixel, int ypixel, const std::string& attributes,
                                 const std::vector<std::string>& extra_env) {
  HugeWindowRun run;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_xpixel = static_cast<unsigned short>(xpixel);
  ws.ws_ypixel = static_cast<unsigned short>(ypixel);
  std::vector<std::string> env = kEnv;
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> args = argv_for("640x480x256", "KEL3.DAT");
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) {
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::chdir(kIssueDir.c_str()) == 0) ::execve(kViewer.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Read until the output has been quiet for half a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto quiet_since = std::chrono::steady_clock::now();
  std::string window;  // what is read now and the end of what came before
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[65536];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      run.written += got.size();
      if (run.start.size() < 65536) run.start.append(got.substr(0, 65536 - run.start.size()));
      window += got;
      for (std::size_t at = window.find("\x1b[c"); at != std::string::npos;
           at = window.find("\x1b[c", at + 1)) {
        const std::string reply = "\x1b[?" + attributes + "c";
        if (!attributes.empty()) {
          EXPECT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        }
      }
      // Two bytes are all a question split over reads can have left.
      window = window.substr(window.size() > 2 ? window.size() - 2 : 0);
      quiet_since = std::chrono::steady_clock::now();
    } else if (run.written > 0 &&
               std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(500)) {
      break;
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) run.peak_kb = std::stol(line.substr(6));
  EXPECT_EQ(::write(master, "x", 1), 1);
  for (int i = 0; i < 500; ++i) {
    char drain[65536];
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0 && ::read(master, drain, sizeof drain) <= 0) break;
    if (::waitpid(pid, &run.status, WNOHANG) == pid) break;
  }
  if (!WIFEXITED(run.status) && !WIFSIGNALED(run.status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);
  }
  ::close(master);
  return run;
}

// Memory does not grow with the window: at 65535x65535 cells (and a pty
// claiming as many pixels) every protocol draws a bounded picture and the
// viewer stays under 32 MiB.
TEST(ViewerMemory, StaysBoundedInAHugeWindow) {
  struct Case {
    const char* name;
    int cols, rows, xpixel, ypixel;
    std::string attributes;
    std::vector<std::string> env;
    std::string picture;  // how the picture starts
  };
  const std::vector<Case> cases = {
      {"cells, silent terminal", 65535, 65535, 0, 0, "", {}, "\x1b[0m\x1b[40m\x1b[H\x1b[2J\x1b["},
      {"sixels", 65535, 65535, 65535, 65535, "62;4", {}, "\x1bP0;1;0q"},
      {"sixels, 10000x10000", 10000, 10000, 0, 0, "62;4", {}, "\x1bP0;1;0q"},
      {"kitty", 65535, 65535, 65535, 65535, "62", {"KEL_VIEWER_OUTPUT=kitty"}, "\x1b_Ga=T,"},
      {"iTerm2", 65535, 65535, 0, 0, "62", {"KEL_VIEWER_OUTPUT=iterm2"}, "\x1b]1337;File="},
      {"the web page's GIF", 65535, 65535, 0, 0, "62;4", {"TERM_PROGRAM=kelmarith-web"}, "\x1b]1337;File="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HugeWindowRun run = run_in_huge_window(c.cols, c.rows, c.xpixel, c.ypixel, c.attributes, c.env);
    EXPECT_NE(run.start.find(c.picture), std::string::npos) << run.start.substr(0, 300);
    EXPECT_GT(run.peak_kb, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's shadow memory and quarantine count as resident too.)
    EXPECT_LE(run.peak_kb, 32 * 1024) << "peak resident memory in KiB";
#endif
    EXPECT_LT(run.written, 32u << 20) << "bytes written";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  }
}

}  // namespace
}  // namespace kel::viewer
