// Entry-point helpers and the rubber-band box.
#include <gtest/gtest.h>

#include <QChartView>
#include <stdexcept>

#include "TestSupport.h"
#include "UCanvasWork.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UPlugInEntry.h"

using namespace zplug;

TEST(PlugInEntry, CaptionIsCutAt255Characters) {
  unsigned char buffer[PlugInCaptionBufferSize] = {};
  // A short string keeps its length in byte 0, so 255 is the most it can hold; of these 300
  // characters the last 45 are dropped.
  const std::string caption(300, 'x');
  ASSERT_EQ(WriteCaption(caption, buffer), buffer);
  EXPECT_EQ(buffer[0], 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), 255), caption.substr(0, 255));
  WriteCaption("Radiometer", buffer);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), 10), "Radiometer");
}

TEST(PlugInEntry, InitializeKeepsTheContextAndTakesTheSeparator) {
  const char saved = DecimalSeparator;
  TListScn scn;
  scn.SepDec = ",";
  scn.SepList = ";";
  // The context holds the address of this pointer, not the file itself, so a later assignment to
  // `k7` shows through `HostK7File`.
  TK7File* k7 = nullptr;
  const std::string name = "/opt/zolt/PlugIns/radiometre.so";
  TPlugInContext context{};
  context.ScnList = &scn;
  context.K7FileRef = &k7;
  context.PlugInFileName = &name;
  context.ConfirmWrite = 1;
  // Starts different from the scenario list's ',' so that the check after the call proves the
  // separator was really taken over.
  DecimalSeparator = '.';
  EXPECT_TRUE(InitializePlugIn(&context));
  EXPECT_EQ(DecimalSeparator, ',');
  EXPECT_EQ(PlugScnList(), &scn);
  EXPECT_EQ(HostListSeparator(), ";");
  EXPECT_EQ(PlugInFileName(), name);
  EXPECT_TRUE(ConfirmWrite());
  EXPECT_EQ(HostK7File(), nullptr);
  TK7File file;
  k7 = &file;  // read again at every use
  EXPECT_EQ(HostK7File(), &file);
  // The context points at locals of this test, so it is dropped before they go; the list separator
  // then falls back from ";" to ",".
  ResetPlugInContext();
  EXPECT_EQ(HostK7File(), nullptr);
  EXPECT_EQ(HostListSeparator(), ",");
  DecimalSeparator = saved;
}

TEST(PlugInEntry, NoExceptionReachesTheHost) {
  TRecordingNotifier notifier;
  EXPECT_EQ(RunGuarded([]() -> int32_t { throw std::runtime_error("disk full"); }, -1), -1);
  // A normal result passes through unchanged and adds no warning, which is why exactly one is
  // expected below.
  EXPECT_EQ(RunGuarded([]() -> int32_t { return 0; }, -1), 0);
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_NE(notifier.Texts("warning")[0].find("disk full"), std::string::npos);
}

namespace {

// Within 20 by 20 pixels each position has its own colour and none is black, so a misplaced or
// unrestored pixel shows up in a comparison.
QImage Pattern(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 10, y * 10, 77));
  return image;
}

}  // namespace

TEST(CanvasWork, BoxSavesItsFourSidesDrawsAndRestores) {
  TImageCanvas canvas(Pattern(20, 20));
  const QImage before = canvas.Image;
  // Corners in any order.
  TExtraGraph_Box box(&canvas, 8, 6, 2, 3);
  box.Save();
  // Four sides of 7 and 4 pixels, corners saved twice, in the drawing order.
  ASSERT_EQ(box.Pixels.size(), 7u + 4u + 7u + 4u);
  // The corners sort to x 2..8 and y 3..6, and saving starts at the left end of the side y = 6.
  EXPECT_EQ(box.Pixels[0].X, 2);
  EXPECT_EQ(box.Pixels[0].Y, 6);
  EXPECT_EQ(box.Pixels[0].Color, static_cast<int32_t>(before.pixel(2, 6)));
  box.Draw();
  for (int x = 2; x <= 8; ++x) {
    EXPECT_EQ(canvas.Image.pixel(x, 3), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.Image.pixel(x, 6), qRgb(0, 0, 0));
  }
  for (int y = 3; y <= 6; ++y) {
    EXPECT_EQ(canvas.Image.pixel(2, y), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.Image.pixel(8, y), qRgb(0, 0, 0));
  }
  EXPECT_EQ(canvas.Image.pixel(5, 5), before.pixel(5, 5));  // inside untouched
  // Works only because `Save` ran before `Draw`: both copies of a corner then hold the original
  // colour.
  box.Restore();
  EXPECT_EQ(canvas.Image, before);
}

TEST(CanvasWork, DiagonalLinesSaveNothingAndOutsidePixelsAreSafe) {
  TImageCanvas canvas(Pattern(5, 5));
  TExtraGraph graph(&canvas);
  graph.SaveLine(0, 0, 3, 3);
  EXPECT_TRUE(graph.Pixels.empty());
  // Only the side y = 2 crosses the 5 by 5 image, at x 0..4; the other three lie wholly outside.
  TExtraGraph_Box box(&canvas, -3, -3, 10, 2);  // partly outside the canvas
  box.Save();
  box.Draw();
  box.Restore();
  EXPECT_EQ(canvas.Image, Pattern(5, 5).copy());
}

TEST(CanvasWork, RubberBandOnAChartLeavesNoTrace) {
  QChartView view;
  view.resize(300, 200);
  view.show();
  TChartOverlay overlay(&view);
  EXPECT_EQ(overlay.Image.size(), view.viewport()->size());
  const QImage clean = overlay.Image;
  TRubberBand band(&overlay);
  band.Start(10, 20);
  band.MoveTo(100, 80);
  band.MoveTo(50, 40);  // the previous box goes
  ASSERT_NE(band.Box(), nullptr);
  // The old corner is fully transparent again, while the new one is opaque black.
  EXPECT_EQ(overlay.Image.pixel(100, 80), qRgba(0, 0, 0, 0));
  EXPECT_EQ(overlay.Image.pixel(50, 40), qRgb(0, 0, 0));
  EXPECT_TRUE(band.Finish());
  EXPECT_EQ(overlay.Image, clean);
  // The first `Finish` ended the band, so there is nothing left to finish.
  EXPECT_FALSE(band.Finish());
}
