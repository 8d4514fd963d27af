// radiometre.so loaded as the host loads it: caption, entry points, shared separator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "UK7File.h"
#include "UNumbers.h"
#include "ZOLTPlugIn.h"

TEST(RadiometreModule, LoadsAsThePlugInHostLoadsIt) {
  void* module = ::dlopen(RADIOMETRE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto caption = reinterpret_cast<TGetZOLTPlugMenuCaptionProc>(::dlsym(module, GetZOLTPlugMenuCaptionName));
  auto initialize = reinterpret_cast<TInitializeProc>(::dlsym(module, InitializeName));
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(initialize, nullptr);
  EXPECT_NE(::dlsym(module, ExecuteName), nullptr);
  // Not extended: the host lists it in the Processing menu.
  EXPECT_EQ(::dlsym(module, ExtendedPlugInsFuncName), nullptr);
  // Nothing else leaves the module: not the plug-ins' own helpers of the host's names.
  EXPECT_EQ(::dlsym(module, "_ZN5zplug11SplitStringB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEEcbb"), nullptr);

  unsigned char buffer[PlugInCaptionBufferSize];
  std::memset(buffer, 0xAA, sizeof buffer);
  ASSERT_EQ(caption(buffer), buffer);
  const unsigned char expected[] = {10, 'R', 'a', 'd', 'i', 'o', 'm', 'e', 't', 'e', 'r'};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
  EXPECT_EQ(buffer[sizeof expected], 0xAA);  // no terminator written

  // `_Initialize` sets the separator that the host's own conversions use.
  const char saved = DecimalSeparator;
  TListScn scn;
  scn.SepDec = ",";
  TK7File* k7 = nullptr;
  TPlugInContext context{};
  context.Version = PlugInContextVersion;
  context.ScnList = &scn;
  context.K7FileRef = &k7;
  DecimalSeparator = '.';
  EXPECT_TRUE(initialize(&context));
  EXPECT_EQ(DecimalSeparator, ',');
  EXPECT_EQ(FormatGeneral(2.5), "2,5");
  scn.SepDec = ".";
  EXPECT_TRUE(initialize(&context));
  EXPECT_EQ(FormatGeneral(2.5), "2.5");
  DecimalSeparator = saved;
  // The module stays loaded, as the host keeps its plug-ins.
}
