/*
 * Checks the registry functions, which keep each root's keys and values in a store file of its own
 * under the all-users folder set up by SettingsFolders. Values are either DWORDs or strings. Key
 * paths match without case, with extra leading, trailing or doubled separators and with either
 * slash. Names and values that would break the store are refused.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include "tests/support/machine_folders.h"

namespace {

namespace reg = platform::registry;

class RegistryTest : public ::testing::Test {
 protected:
  testsupport::SettingsFolders folders_;
};

// LocalMachine and CurrentUser are separate stores. The LocalMachine store is the file
// TavixRegistry/HKEY_LOCAL_MACHINE.ini below allUsers().
TEST_F(RegistryTest, StoresDwordsAndStringsPerRoot) {
  ASSERT_TRUE(reg::SetDword(reg::Root::LocalMachine, "SOFTWARE\\Kovalo\\Tavix", "version", 42));
  ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine, "SOFTWARE\\Kovalo\\Tavix", "appkey",
                             "key 中文"));
  const auto dword = reg::QueryValue(reg::Root::LocalMachine, "SOFTWARE\\Kovalo\\Tavix", "version");
  ASSERT_TRUE(dword);
  EXPECT_EQ(dword->type, reg::ValueType::Dword);
  EXPECT_EQ(dword->dword, 42u);
  const auto text = reg::QueryValue(reg::Root::LocalMachine, "SOFTWARE\\Kovalo\\Tavix", "appkey");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, reg::ValueType::String);
  EXPECT_EQ(text->text, "key 中文");
  // The other root is a store of its own.
  EXPECT_FALSE(reg::QueryValue(reg::Root::CurrentUser, "SOFTWARE\\Kovalo\\Tavix", "version"));
  EXPECT_EQ(reg::StoreFile(reg::Root::LocalMachine),
            folders_.allUsers() + "/TavixRegistry/HKEY_LOCAL_MACHINE.ini");
}

TEST_F(RegistryTest, KeysAndNamesMatchWithoutCaseAndExtraSeparators) {
  ASSERT_TRUE(reg::SetDword(reg::Root::CurrentUser, "Software\\Vendor", "Count", 7));
  for (const char* key : {"SOFTWARE\\VENDOR", "\\Software\\Vendor\\", "Software\\\\Vendor",
                          "Software/Vendor"}) {
    const auto value = reg::QueryValue(reg::Root::CurrentUser, key, "count");
    ASSERT_TRUE(value) << key;
    EXPECT_EQ(value->dword, 7u);
  }
}

// The empty name is the unnamed value. Setting a DWORD over a string replaces the value's type,
// and the largest 32-bit value comes back intact.
TEST_F(RegistryTest, UnnamedValueAndOverwriteWithAnotherType) {
  ASSERT_TRUE(reg::SetString(reg::Root::CurrentUser, "K", "", "default"));
  ASSERT_TRUE(reg::SetString(reg::Root::CurrentUser, "K", "v", "text"));
  ASSERT_TRUE(reg::SetDword(reg::Root::CurrentUser, "K", "v", 0xFFFFFFFFu));
  EXPECT_EQ(reg::QueryValue(reg::Root::CurrentUser, "K", "")->text, "default");
  const auto v = reg::QueryValue(reg::Root::CurrentUser, "K", "v");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, reg::ValueType::Dword);
  EXPECT_EQ(v->dword, 0xFFFFFFFFu);
}

// Leading and trailing blanks, tabs, quotes and the empty string must all come back unchanged,
// unlike with GetString, which trims blanks and strips matching quotes.
TEST_F(RegistryTest, StringsKeepTheirBlanksAndQuotes) {
  for (const std::string text : {"trailing space ", "tab\t", " both ", "\"quoted\"", "\"", "",
                                 "quote and blank\" "}) {
    ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine, "K", "v", text)) << text;
    const auto value = reg::QueryValue(reg::Root::LocalMachine, "K", "v");
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(value->text, text);
  }
}

TEST_F(RegistryTest, MissingValuesAndDeletion) {
  EXPECT_FALSE(reg::QueryValue(reg::Root::LocalMachine, "Nothing", "here"));
  ASSERT_TRUE(reg::SetDword(reg::Root::LocalMachine, "K", "v", 1));
  ASSERT_TRUE(reg::DeleteValue(reg::Root::LocalMachine, "K", "v"));
  EXPECT_FALSE(reg::QueryValue(reg::Root::LocalMachine, "K", "v"));
}

// An '=' in a value name, brackets in a key and a line break in a value are each refused.
TEST_F(RegistryTest, RefusesNamesThatWouldBreakTheStore) {
  EXPECT_FALSE(reg::SetString(reg::Root::LocalMachine, "K", "a=b", "x"));
  EXPECT_FALSE(reg::SetString(reg::Root::LocalMachine, "K[1]", "v", "x"));
  EXPECT_FALSE(reg::SetString(reg::Root::LocalMachine, "K", "v", "two\nlines"));
}

}  // namespace
