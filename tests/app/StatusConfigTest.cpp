// The window-state store: values kept as text under the settings key + "\Status", the
// absent-value rules, column lists and window placements.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UStatusConfig.h"

namespace {

const std::string kKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";
const std::string kStatusKey = kKey + "\\Status";

// The application object comes from the program's shared test environment.
void EnsureApplication() { ASSERT_NE(QApplication::instance(), nullptr); }

class StatusConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { TRegistryStore().DeleteKey(kKey); }
  TRegistryStore registry;
};

}  // namespace

TEST_F(StatusConfigTest, ValuesAreTextUnderTheStatusKey) {
  TStatusConfig config(kKey);
  config.WriteInteger("ZOLTFrm_Left", -12);
  config.WriteBool("HideTBCaption", true);
  config.WriteString("OpenK7FileDir", "/home/me/k7 files/");
  for (const char* name : {"ZOLTFrm_Left", "HideTBCaption", "OpenK7FileDir"}) {
    const auto value = registry.Read(kStatusKey, name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(value->kind, TRegValue::String) << name;
  }
  EXPECT_EQ(*registry.ReadString(kStatusKey, "ZOLTFrm_Left"), "-12");
  EXPECT_EQ(*registry.ReadString(kStatusKey, "HideTBCaption"), "1");
  EXPECT_FALSE(registry.Read(kKey, "OpenK7FileDir"));
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Left", 0), -12);
  EXPECT_TRUE(config.ReadBool("HideTBCaption", false));
}

TEST_F(StatusConfigTest, AbsentValuesAndDefaults) {
  TStatusConfig config(kKey);
  std::string text = "unchanged";
  EXPECT_FALSE(config.ReadString("OpenK7FileDir", text));
  EXPECT_EQ(text, "unchanged");
  // The marker itself counts as absent; an empty text is a value.
  ASSERT_TRUE(registry.WriteString(kStatusKey, "Marker", ":-("));
  EXPECT_FALSE(config.ReadString("Marker", text));
  EXPECT_EQ(text, "unchanged");
  ASSERT_TRUE(registry.WriteString(kStatusKey, "Empty", ""));
  EXPECT_TRUE(config.ReadString("Empty", text));
  EXPECT_EQ(text, "");
  // Numbers that are not numbers give the default; a dword from a Windows export reads.
  ASSERT_TRUE(registry.WriteString(kStatusKey, "Bad", "12px"));
  EXPECT_EQ(config.ReadInteger("Bad", 7), 7);
  EXPECT_FALSE(config.ReadBool("Bad", false));
  ASSERT_TRUE(registry.WriteDWord(kStatusKey, "FromWindows", 300));
  EXPECT_EQ(config.ReadInteger("FromWindows", 0), 300);
  EXPECT_EQ(config.ReadInteger("Missing", 5), 5);
}

TEST_F(StatusConfigTest, ColumnLists) {
  EXPECT_EQ(TStatusConfig::ColumnsText({40, 110, 40, 330}), "40,110,40,330");
  struct Case {
    const char* stored;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"50,120", {50, 120, 40, 330}},     // fewer widths: the first columns
      {"1,2,3,4,5,6", {1, 2, 3, 4}},      // more widths: the rest ignored
      {"60,x,70,80", {60, 110, 70, 80}},  // a field that is not a number
      {"60,,70", {60, 110, 70, 330}},     // an empty field
  };
  for (const Case& c : cases) {
    std::vector<int> widths = {40, 110, 40, 330};
    TStatusConfig::ApplyColumnsText(c.stored, widths);
    EXPECT_EQ(widths, c.expected) << c.stored;
  }
}

TEST_F(StatusConfigTest, ColumnsOfAListView) {
  EnsureApplication();
  TStatusConfig config(kKey);
  QTreeWidget list;
  list.setColumnCount(4);
  const int designed[4] = {40, 110, 40, 330};
  for (int i = 0; i < 4; ++i) list.setColumnWidth(i, designed[i]);
  EXPECT_FALSE(config.LoadColumns(&list, "ZOLTFrm_ScnCol"));
  config.SaveColumns(&list, "ZOLTFrm_ScnCol");
  EXPECT_EQ(*registry.ReadString(kStatusKey, "ZOLTFrm_ScnCol"), "40,110,40,330");
  ASSERT_TRUE(registry.WriteString(kStatusKey, "ZOLTFrm_ScnCol", "55,oops,65"));
  QTreeWidget other;
  other.setColumnCount(4);
  for (int i = 0; i < 4; ++i) other.setColumnWidth(i, designed[i]);
  EXPECT_TRUE(config.LoadColumns(&other, "ZOLTFrm_ScnCol"));
  EXPECT_EQ(other.columnWidth(0), 55);
  EXPECT_EQ(other.columnWidth(1), 110);
  EXPECT_EQ(other.columnWidth(2), 65);
  EXPECT_EQ(other.columnWidth(3), 330);
}

TEST_F(StatusConfigTest, PlacementOfAWindowAndItsMaximisedState) {
  EnsureApplication();
  TStatusConfig config(kKey);
  QWidget form;
  EXPECT_FALSE(config.LoadFormPlacement(&form, "ZOLTFrm"));
  form.move(30, 40);
  form.resize(500, 300);
  config.SaveFormPlacement(&form, "ZOLTFrm");
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Left", -1), 30);
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Top", -1), 40);
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Width", -1), 500);
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Height", -1), 300);
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_WindowState", -1), 0);

  // Closed while maximised: the normal placement stays as last saved.
  form.setWindowState(Qt::WindowMaximized);
  config.SaveFormPlacement(&form, "ZOLTFrm");
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Left", -1), 30);
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_Width", -1), 500);
  EXPECT_EQ(config.ReadInteger("ZOLTFrm_WindowState", -1), 2);

  QWidget next;
  ASSERT_TRUE(config.LoadFormPlacement(&next, "ZOLTFrm"));
  EXPECT_TRUE(next.windowState() & Qt::WindowMaximized);
  // Restored, it shows the normal placement.
  config.WriteInteger("ZOLTFrm_WindowState", 0);
  QWidget normal;
  ASSERT_TRUE(config.LoadFormPlacement(&normal, "ZOLTFrm"));
  EXPECT_FALSE(normal.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(normal.pos(), QPoint(30, 40));
  EXPECT_EQ(normal.size(), QSize(500, 300));

  // A stored left of -1 is no placement.
  config.WriteInteger("ZOLTFrm_Left", -1);
  QWidget third;
  third.resize(123, 45);
  EXPECT_FALSE(config.LoadFormPlacement(&third, "ZOLTFrm"));
  EXPECT_EQ(third.size(), QSize(123, 45));
}
