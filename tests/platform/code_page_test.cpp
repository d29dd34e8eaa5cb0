/*
 * Tests ToWide and FromWide, which convert between narrow text in a code page and wide strings.
 * Valid text must round-trip in the system page, UTF-8 and GBK. Wide characters the target cannot
 * hold become '?'. Invalid narrow bytes become U+FFFD. The system code page must report its name
 * as UTF-8. In every case the call itself must succeed, even on bad input.
 */
#include "platform/text/code_page.h"

#include <gtest/gtest.h>

namespace {

using platform::text::CodePage;
using platform::text::FromWide;
using platform::text::ToWide;

struct NarrowCase {
  const char* label;
  CodePage codePage;
  std::string narrow;
  std::wstring wide;
};

class RoundTrip : public ::testing::TestWithParam<NarrowCase> {};

// Each case is checked in both directions, so its narrow and wide strings must be an exact pair.
TEST_P(RoundTrip, ConvertsBothWays) {
  const NarrowCase& c = GetParam();
  std::wstring wide;
  ASSERT_TRUE(ToWide(c.narrow, c.codePage, &wide));
  EXPECT_EQ(wide, c.wide);
  std::string narrow;
  ASSERT_TRUE(FromWide(c.wide, c.codePage, &narrow));
  EXPECT_EQ(narrow, c.narrow);
}

// The system-page case uses the same bytes as the UTF-8 case, so this table also expects the
// system page to behave as UTF-8, as the last test checks by name.
INSTANTIATE_TEST_SUITE_P(
    Texts, RoundTrip,
    ::testing::Values(
        NarrowCase{"empty", CodePage::System, "", L""},
        NarrowCase{"ascii", CodePage::System, "TavixRecorder.ini", L"TavixRecorder.ini"},
        NarrowCase{"chinese_system_is_utf8", CodePage::System, "\xE4\xB8\xAD\xE6\x96\x87",
                   L"\u4E2D\u6587"},
        NarrowCase{"chinese_utf8", CodePage::Utf8, "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
        NarrowCase{"chinese_gbk", CodePage::Gbk, "\xD6\xD0\xCE\xC4", L"\u4E2D\u6587"},
        NarrowCase{"gbk_mixed_with_ascii", CodePage::Gbk, "a\xD6\xD0-1", L"a\u4E2D-1"},
        NarrowCase{"four_byte_utf8", CodePage::Utf8, "\xF0\x9F\x98\x80", L"\U0001F600"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The one character with no GBK form becomes a single '?', and its neighbours still convert
// normally.
TEST(WideToNarrow, CharacterWithoutGbkFormBecomesQuestionMark) {
  std::string narrow;
  ASSERT_TRUE(FromWide(L"\u4E2D\U0001F600\u6587", CodePage::Gbk, &narrow));
  EXPECT_EQ(narrow, "\xD6\xD0?\xCE\xC4");
}

// 0xD800 is a lone surrogate and 0x110000 lies above the highest Unicode code point; each becomes
// one '?'.
TEST(WideToNarrow, ValueThatIsNoCharacterBecomesQuestionMark) {
  std::wstring wide = L"a";
  wide.push_back(static_cast<wchar_t>(0xD800));  // a lone surrogate
  wide.push_back(static_cast<wchar_t>(0x110000));
  std::string narrow;
  ASSERT_TRUE(FromWide(wide, CodePage::Utf8, &narrow));
  EXPECT_EQ(narrow, "a??");
}

struct InvalidCase {
  const char* label;
  CodePage codePage;
  std::string narrow;
  std::wstring wide;
};

class InvalidNarrow : public ::testing::TestWithParam<InvalidCase> {};

// Invalid bytes do not fail the call; they become replacement characters in the output.
TEST_P(InvalidNarrow, BecomesReplacementCharacter) {
  std::wstring wide;
  ASSERT_TRUE(ToWide(GetParam().narrow, GetParam().codePage, &wide));
  EXPECT_EQ(wide, GetParam().wide);
}

// The expected counts show the rules. A stray continuation byte gives one U+FFFD. The truncated,
// overlong and surrogate sequences give one per byte, so two, two and three. A GBK lead byte with
// nothing after it gives one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, InvalidNarrow,
    ::testing::Values(InvalidCase{"stray_continuation", CodePage::Utf8, "a\x80" "b", L"a\uFFFDb"},
                      InvalidCase{"truncated_sequence", CodePage::Utf8, "\xE4\xB8", L"\uFFFD\uFFFD"},
                      InvalidCase{"overlong_slash", CodePage::Utf8, "\xC0\xAF", L"\uFFFD\uFFFD"},
                      InvalidCase{"encoded_surrogate", CodePage::Utf8, "\xED\xA0\x80",
                                  L"\uFFFD\uFFFD\uFFFD"},
                      InvalidCase{"gbk_lead_byte_at_end", CodePage::Gbk, "a\xD6", L"a\uFFFD"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(SystemCodePage, IsUtf8) { EXPECT_STREQ(platform::text::SystemCodePageName(), "UTF-8"); }

}  // namespace
