// The board's grid drawn at several window sizes: every inner line is the
// same whole number of pixels wide, and so is every edge line. The art is
// drawn afresh after every resize.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ui/builders.hpp"
#include "engine/ui/test_driver.hpp"
#include "match/board_art.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

// Runs of inked pixels along one row (or column) of the shot: their widths.
std::vector<int> Runs(SDL_Surface* img, bool alongRow, int at) {
  auto inked = [&](int i) {
    const int x = alongRow ? i : at, y = alongRow ? at : i;
    const auto* row = static_cast<const Uint8*>(img->pixels) + y * img->pitch;
    return (reinterpret_cast<const Uint32*>(row)[x] & 0xFFFFFFu) != 0xFFFFFFu;
  };
  std::vector<int> runs;
  const int n = alongRow ? img->w : img->h;
  for (int i = 0; i < n;) {
    if (!inked(i)) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && inked(j)) ++j;
    runs.push_back(j - i);
    i = j;
  }
  return runs;
}

TEST(BoardGrid, LinesHaveOneWidthAtEveryWindowSize) {
  const auto dir = std::filesystem::temp_directory_path() / ("gomoku_grid_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "grid.png").string();
  const std::pair<int, int> sizes[] = {{540, 960}, {1080, 1920}, {720, 1280}, {600, 1000}, {411, 731}, {1280, 720}};
  for (auto [w, h] : sizes) {
    TestDriver::Options o;
    o.draw = true;
    o.width = w;
    o.height = h;
    // The match screen's board: 1050 units across, shown at 0.905, off centre.
    TestDriver d({[] {
                   GameObject* canvas = MakeCanvas("Canvas");
                   MakeBackdrop(canvas, "Background", palette::kWhite);
                   GameObject* board = MakeNode(canvas, "Board", {{0.5f, 0.5f}, {0, 0}, {0, -195}});
                   board->transform().localScale = {0.905f, 0.905f};
                   GameObject* grid = MakeNode(board, "Grid", {{0.5f, 0.5f}, {1050, 1050}, {-2.5f, 2.5f}});
                   auto& lines = grid->AddComponent<GridGraphic>();
                   lines.color = Color{0, 0, 0, 255};
                   lines.edgeColor = Color{0, 0, 0, 255};
                 }},
                 o);
    ASSERT_TRUE(d.LoadScene(0));
    ASSERT_TRUE(d.Screenshot(file));
    SDL_Surface* raw = IMG_Load(file.c_str());
    ASSERT_NE(raw, nullptr);
    SDL_Surface* img = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    ASSERT_NE(img, nullptr);
    // Half a cell in from the grid's top left corner, in pixels.
    const Rect grid = d.CanvasRect("Canvas/Board/Grid");
    const float scale = d.ui().graphics().Scale();
    const Vec2 offset = d.ui().graphics().Offset();
    const int rowY = int(offset.y + (grid.y + grid.h * 0.05f) * scale);
    const int colX = int(offset.x + (grid.x + grid.w * 0.05f) * scale);
    for (bool alongRow : {true, false}) {
      const std::vector<int> runs = Runs(img, alongRow, alongRow ? rowY : colX);
      ASSERT_EQ(runs.size(), 11u) << w << "x" << h << (alongRow ? " row" : " column");
      for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(runs[i], runs[1]) << w << "x" << h << " line " << i;
      EXPECT_EQ(runs[0], runs[10]) << w << "x" << h;
      EXPECT_GE(runs[0], runs[1]) << w << "x" << h;
      EXPECT_GE(runs[1], 1);
    }
    SDL_FreeSurface(img);
  }
  std::filesystem::remove_all(dir);
}

// A resized offscreen target is a new renderer, perhaps at the old one's
// address: the board's art must be made anew for it, not taken from the
// textures that went with the old one.
TEST(BoardArt, DrawnAfreshAfterEveryResize) {
  const auto dir = std::filesystem::temp_directory_path() / ("gomoku_art_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "art.png").string();
  TestDriver::Options o;
  o.draw = true;
  TestDriver d({[] {
                 GameObject* canvas = MakeCanvas("Canvas");
                 MakeBackdrop(canvas, "Background", palette::kWhite);
                 GameObject* disc = MakeNode(canvas, "Disc", {{0.5f, 0.5f}, {400, 400}, {0, 0}});
                 auto& art = disc->AddComponent<ShapeGraphic>();
                 art.shape = ShapeGraphic::Shape::Disc;
                 art.color = Color{200, 30, 30, 255};
                 art.shadow = false;
               }},
               o);
  ASSERT_TRUE(d.LoadScene(0));
  // Same-scale sizes keep the art at its pixel size, so only the renderer tells.
  const std::pair<int, int> sizes[] = {{540, 960}, {600, 960}, {540, 960}, {960, 540}, {1000, 540}, {540, 960}};
  for (auto [w, h] : sizes) {
    d.Resize(w, h);
    d.Step();
    ASSERT_TRUE(d.Screenshot(file));
    SDL_Surface* raw = IMG_Load(file.c_str());
    ASSERT_NE(raw, nullptr);
    SDL_Surface* img = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->w, w);
    const auto* row = static_cast<const Uint8*>(img->pixels) + (h / 2) * img->pitch;
    const Uint32 centre = reinterpret_cast<const Uint32*>(row)[w / 2] & 0xFFFFFFu;
    EXPECT_EQ(centre, 0xC81E1Eu) << w << "x" << h << ": the disc is not drawn";
    SDL_FreeSurface(img);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
