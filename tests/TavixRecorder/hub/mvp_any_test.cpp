/*
 * Tests mvp::any, a type-erased value holder: an empty state that reports void, casts that need
 * the exact held type, and copy, move, swap and assignment that keep held objects separate.
 * Tracked records every construction, copy, move and destruction in the shared g_counts. That lets
 * each test see which storage a value got and whether any object leaked. The fixture zeroes
 * g_counts before each test and afterwards requires constructed to equal destroyed. The typed
 * suite repeats the move, copy and swap checks for an inline type, a large heap type and a small
 * type whose move may throw.
 */
#include "hub/any.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "hub/MvpType.h"

namespace {

// What happened to every Tracked object; reset by each test.
struct Counts {
  // Bumped by every constructor, copies and moves included, so it can be balanced against
  // destroyed.
  int constructed = 0;
  int copies = 0;
  int moves = 0;
  int destroyed = 0;
};
// A single global shared by every Tracked instantiation; the tests touch it from one thread only.
Counts g_counts;

// PadBytes sets the object size and NothrowMove sets the move constructor's noexcept. For example,
// Small is a 4-byte int32 plus 1 pad byte, aligned up to 8, while Big is 4 + 60 = 64 bytes.
template <std::size_t PadBytes, bool NothrowMove>
struct Tracked {
  explicit Tracked(std::int32_t v) noexcept : value(v), pad{} { ++g_counts.constructed; }
  Tracked(const Tracked& other) : value(other.value), pad(other.pad) {
    ++g_counts.constructed;
    ++g_counts.copies;
  }
  Tracked(Tracked&& other) noexcept(NothrowMove) : value(other.value), pad(other.pad) {
    ++g_counts.constructed;
    ++g_counts.moves;
  }
  // With both assignments deleted, the tests compile only if mvp::any replaces held values by
  // destroying and constructing rather than assigning them.
  Tracked& operator=(const Tracked&) = delete;
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() { ++g_counts.destroyed; }

  std::int32_t value;
  std::array<char, PadBytes> pad;
};

using Small = Tracked<1, true>;
using Big = Tracked<60, true>;
// Small enough to fit, but a move that may throw would make moving an `any`
// fallible, so it must be kept on the heap.
using SmallThrowingMove = Tracked<1, false>;

// These asserts keep each alias on its side of 8 bytes, so a layout change that crosses it fails
// to compile instead of quietly testing another case.
static_assert(sizeof(Small) <= 8);
static_assert(sizeof(Big) > 8);
static_assert(sizeof(SmallThrowingMove) <= 8);

class AnyTest : public ::testing::Test {
 protected:
  void SetUp() override { g_counts = Counts{}; }
  void TearDown() override {
    // Any any that leaks a copy or destroys one twice breaks this equality, whichever test caused
    // it.
    EXPECT_EQ(g_counts.constructed, g_counts.destroyed) << "leaked or double-destroyed objects";
  }
};

TEST_F(AnyTest, EmptyValueHoldsVoidAndCannotBeCast) {
  const mvp::any empty;
  EXPECT_TRUE(empty.empty());
  // An empty any reports typeid(void); both the pointer cast (nullptr) and the value cast (throws)
  // fail.
  EXPECT_EQ(empty.type(), typeid(void));
  EXPECT_STREQ(mvp::held_type_name(empty), "void");
  EXPECT_FALSE(mvp::holds<int>(empty));
  EXPECT_EQ(mvp::any_cast<int>(&empty), nullptr);
  EXPECT_THROW(mvp::any_cast<int>(empty), mvp::bad_any_cast);
  EXPECT_THROW(mvp::any_cast<std::string>(empty), mvp::bad_any_cast);
}

TEST_F(AnyTest, BadAnyCastIsABadCastWithItsOwnText) {
  try {
    mvp::any_cast<int>(mvp::any{});
    FAIL() << "no exception";
  } catch (const std::bad_cast& e) {
    // A handler catching std::bad_cast still sees the mvp type and the fixed message.
    EXPECT_NE(dynamic_cast<const mvp::bad_any_cast*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "bad any cast");
  }
}

TEST_F(AnyTest, HeldTypeNameNamesTheHeldType) {
  EXPECT_STREQ(mvp::held_type_name(mvp::any(nullptr)), typeid(std::nullptr_t).name());
  EXPECT_STREQ(mvp::held_type_name(mvp::any(std::string("x"))), typeid(std::string).name());
  EXPECT_STREQ(mvp::held_type_name(mvp::any(RecordComplete)),
               typeid(TavixRecorderTipsStates).name());
}

TEST_F(AnyTest, CastRequiresTheExactHeldType) {
  const mvp::any tip(RecordComplete);
  EXPECT_EQ(mvp::any_cast<TavixRecorderTipsStates>(tip), RecordComplete);
  // Same width and same value, still a different type.
  EXPECT_THROW(mvp::any_cast<int>(tip), mvp::bad_any_cast);
  EXPECT_THROW(mvp::any_cast<MCUMsgType>(tip), mvp::bad_any_cast);

  const mvp::any number(7);
  EXPECT_EQ(mvp::any_cast<int>(number), 7);
  EXPECT_THROW(mvp::any_cast<unsigned>(number), mvp::bad_any_cast);
  EXPECT_THROW(mvp::any_cast<long>(number), mvp::bad_any_cast);
  EXPECT_THROW(mvp::any_cast<TavixRecorderTipsStates>(number), mvp::bad_any_cast);

  const mvp::any nothing(nullptr);
  EXPECT_TRUE(mvp::holds<std::nullptr_t>(nothing));
  EXPECT_THROW(mvp::any_cast<bool>(nothing), mvp::bad_any_cast);

  // A literal decays to a pointer: senders of text must build a std::string.
  const mvp::any literal("text");
  EXPECT_TRUE(mvp::holds<const char*>(literal));
  EXPECT_THROW(mvp::any_cast<std::string>(literal), mvp::bad_any_cast);

  const mvp::any wide(std::wstring(L"mic-1"));
  EXPECT_EQ(mvp::any_cast<std::wstring>(wide), L"mic-1");
  EXPECT_THROW(mvp::any_cast<std::string>(wide), mvp::bad_any_cast);
}

TEST_F(AnyTest, CopyHoldsAnIndependentHeapString) {
  // Held in a unique_ptr so the source can be destroyed while the copies must still hold their own
  // strings.
  auto original = std::make_unique<mvp::any>(std::string("first"));
  mvp::any copy(*original);

  const auto* inOriginal = mvp::any_cast<std::string>(original.get());
  const auto* inCopy = mvp::any_cast<std::string>(&copy);
  ASSERT_NE(inOriginal, nullptr);
  ASSERT_NE(inCopy, nullptr);
  // Different addresses show the copy owns a separate string rather than sharing the heap block.
  EXPECT_NE(inOriginal, inCopy);

  copy = std::string("second");
  EXPECT_EQ(mvp::any_cast<std::string>(*original), "first");

  mvp::any copyOfOriginal(*original);
  original.reset();
  EXPECT_EQ(mvp::any_cast<std::string>(copyOfOriginal), "first");
  EXPECT_EQ(mvp::any_cast<std::string>(copy), "second");
}

TEST_F(AnyTest, CastReturnsACopyThatLeavesTheHeldValueAlone) {
  const mvp::any held(std::string("kept"));
  std::string taken = mvp::any_cast<std::string>(held);
  taken += " changed";
  EXPECT_EQ(mvp::any_cast<std::string>(held), "kept");
}

// The storage policy shows in what moving an `any` does to the held object:
// an inline value is move-constructed into the new storage, a heap value is
// not touched at all (only the pointer changes hands).
template <class T, int MovesPerAnyMove>
struct StorageCase {
  using type = T;
  // The number of Tracked move constructions per any move: 1 when the object sits inline, 0 when
  // only a heap pointer changes hands.
  static constexpr int movesPerAnyMove = MovesPerAnyMove;
};

template <class Case>
class AnyStorageTest : public AnyTest {};

using StorageCases = ::testing::Types<StorageCase<Small, 1>, StorageCase<Big, 0>,
                                      StorageCase<SmallThrowingMove, 0>>;
TYPED_TEST_SUITE(AnyStorageTest, StorageCases);

TYPED_TEST(AnyStorageTest, MoveTouchesTheObjectOnlyWhenInline) {
  using T = typename TypeParam::type;
  mvp::any source{T(41)};
  // Zeroed after construction, because building from the temporary T(41) may itself move it into
  // the any.
  g_counts.moves = 0;
  g_counts.copies = 0;

  mvp::any target(std::move(source));
  EXPECT_EQ(g_counts.moves, TypeParam::movesPerAnyMove);
  EXPECT_EQ(g_counts.copies, 0);

  mvp::any assigned;
  assigned = std::move(target);
  // Two any moves: Small expects 2 moves, while Big and SmallThrowingMove expect 0.
  EXPECT_EQ(g_counts.moves, 2 * TypeParam::movesPerAnyMove);
  EXPECT_EQ(mvp::any_cast<T>(&assigned)->value, 41);
}

TYPED_TEST(AnyStorageTest, MoveLeavesTheSourceEmpty) {
  using T = typename TypeParam::type;
  mvp::any source{T(5)};
  // Live objects before the move. The move must neither add nor drop one, even though the inline
  // case constructs a new object and destroys the old.
  const int aliveBefore = g_counts.constructed - g_counts.destroyed;

  mvp::any target(std::move(source));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(source.type(), typeid(void));
  EXPECT_THROW(mvp::any_cast<T>(source), mvp::bad_any_cast);
  EXPECT_EQ(target.type(), typeid(T));
  // Exactly one live object, owned by the target.
  EXPECT_EQ(g_counts.constructed - g_counts.destroyed, aliveBefore);

  mvp::any assigned;
  assigned = std::move(target);
  EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(mvp::any_cast<T>(&assigned)->value, 5);
}

TYPED_TEST(AnyStorageTest, CopyMakesExactlyOneCopyOfTheObject) {
  using T = typename TypeParam::type;
  const mvp::any source{T(9)};
  g_counts.copies = 0;

  const mvp::any copy(source);
  EXPECT_EQ(g_counts.copies, 1);
  // Distinct addresses prove the copy holds its own object, not a shared one.
  EXPECT_NE(mvp::any_cast<T>(&copy), mvp::any_cast<T>(&source));
  EXPECT_EQ(mvp::any_cast<T>(&copy)->value, 9);
}

TYPED_TEST(AnyStorageTest, SwapOfTheSameTypeExchangesValuesWithoutCopies) {
  using T = typename TypeParam::type;
  mvp::any left{T(1)};
  mvp::any right{T(2)};
  g_counts.copies = 0;
  const int movesBefore = g_counts.moves;

  left.swap(right);
  EXPECT_EQ(mvp::any_cast<T>(&left)->value, 2);
  EXPECT_EQ(mvp::any_cast<T>(&right)->value, 1);
  EXPECT_EQ(g_counts.copies, 0);
  // An inline swap may move objects to exchange them, so only the heap cases pin the move count.
  if constexpr (TypeParam::movesPerAnyMove == 0) {
    EXPECT_EQ(g_counts.moves, movesBefore) << "a heap swap only exchanges pointers";
  }
}

// Values are traced through the swaps and assignments below; TearDown then checks every object was
// destroyed exactly once.
TEST_F(AnyTest, ConstructionsAndDestructionsBalanceOverMixedOperations) {
  {
    mvp::any small{Small(1)};
    mvp::any big{Big(2)};
    mvp::any text(std::string("three"));
    mvp::any empty;

    mvp::any smallCopy(small);
    mvp::any bigCopy(big);
    mvp::any moved(std::move(smallCopy));

    small.swap(big);  // inline <-> heap
    EXPECT_EQ(mvp::any_cast<Big>(&small)->value, 2);
    EXPECT_EQ(mvp::any_cast<Small>(&big)->value, 1);

    swap(text, bigCopy);  // heap <-> heap of different types
    EXPECT_EQ(mvp::any_cast<Big>(&text)->value, 2);
    EXPECT_EQ(mvp::any_cast<std::string>(bigCopy), "three");

    empty.swap(moved);  // empty <-> inline
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(mvp::any_cast<Small>(&empty)->value, 1);

    // At this point big holds Small(1) after the first swap, so moved becomes Small 1. Likewise,
    // text = small copies Big(2), and empty carries Small(1) into small.
    moved = big;                 // copy-assign into empty
    big = Big(7);                // replace inline by heap
    text = small;                // replace heap by heap
    small = std::move(empty);    // move-assign over a heap value
    small = small;               // self-assignment keeps the value
    small.swap(small);           // and so does self-swap
    EXPECT_EQ(mvp::any_cast<Small>(&small)->value, 1);
    EXPECT_EQ(mvp::any_cast<Big>(&big)->value, 7);
    EXPECT_EQ(mvp::any_cast<Big>(&text)->value, 2);
    EXPECT_EQ(mvp::any_cast<Small>(&moved)->value, 1);

    // A value cast copies the held object out; taken adds a construction that its own destruction
    // at scope end balances.
    const Small taken = mvp::any_cast<Small>(moved);
    EXPECT_EQ(taken.value, 1);
    big.reset();
    EXPECT_TRUE(big.empty());
  }
  // TearDown checks the balance.
  EXPECT_GT(g_counts.constructed, 0);
}

TEST_F(AnyTest, FailedCastCopiesNothing) {
  const mvp::any big{Big(3)};
  g_counts.copies = 0;
  // The type check comes before any copy, so a mismatched cast constructs nothing.
  EXPECT_THROW(mvp::any_cast<Small>(big), mvp::bad_any_cast);
  EXPECT_EQ(g_counts.copies, 0);
}

}  // namespace
