#include "slicer/control_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lt::ControlTable;

// A wiring fault shows at once: a name bound twice, a name nobody bound, a
// control fired as another kind than it was bound.
TEST(ControlTable, WiringFaultsThrowInsteadOfDoingNothing) {
  ControlTable t;
  int clicks = 0;
  std::string typed;
  t.bindClick("Button1", [&] { ++clicks; });
  t.bindText("layerbox", [&](const std::string& s) { typed = s; });
  EXPECT_THROW(t.bindClick("Button1", [] {}), std::logic_error);
  EXPECT_THROW(t.bindCheck("layerbox", [](bool) {}), std::logic_error);

  t.click("Button1");
  t.text("layerbox", "0.3");
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(typed, "0.3");

  EXPECT_THROW(t.click("Button9"), std::logic_error);
  EXPECT_THROW(t.require("Button9"), std::logic_error);
  EXPECT_NO_THROW(t.require("Button1"));
  EXPECT_THROW(t.click("layerbox"), std::logic_error);
  EXPECT_THROW(t.text("Button1", "x"), std::logic_error);
  EXPECT_THROW(t.scroll("Button1", 1, true), std::logic_error);
  EXPECT_EQ(clicks, 1);
}
