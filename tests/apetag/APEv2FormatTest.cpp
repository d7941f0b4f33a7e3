// The tag format over memory: finding and checking tags (broken ones included) and the order of
// the writes of a save, cut off after every byte.

#include <gtest/gtest.h>

#include "ApeTestFiles.h"
#include "apetag/APEv2Format.h"

#include <random>

using namespace bvx::apetag;
using bvx::test::RawApeItem;
using bvx::test::rawApeBlock;
using bvx::test::rawApeItems;
using bvx::test::rawApeTag;
using bvx::test::rawId3v1;

namespace {

// Fills the buffer from a seeded generator, so the same size and seed always give the same bytes;
// cases built from separate calls with equal arguments share one audio prefix.
QByteArray fakeAudio(int bytes, unsigned seed = 7) {
  std::mt19937 random(seed);
  QByteArray out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

std::string str(const QByteArray& bytes) { return bytes.toStdString(); }

// Takes the bytes by value and replaces exactly with.size() bytes at the offset with the same
// number of new bytes, so the length never changes and only the copy is altered.
QByteArray patched(QByteArray bytes, int at, const QByteArray& with) {
  return bytes.replace(at, with.size(), with);
}

// The MemorySource points into the caller's string, which stays alive for the whole FindTag call
// because it is taken by reference.
FindResult find(const std::string& bytes, TagLocation& location, std::vector<Item>& items) {
  MemorySource source(bytes.data(), bytes.size());
  return FindTag(source, location, items);
}

const QList<RawApeItem> kTwoItems{{"Title", "Song"}, {"Artist", "Band"}};

// itemCount is compared only for Found cases; an audioEndBytes of -1 skips the location check,
// which is how the Broken cases leave it.
struct FindCase {
  const char* name;
  QByteArray bytes;
  FindResult expected;
  int itemCount = 0;       // when Found
  int audioEndBytes = -1;  // checked when >= 0
};

}  // namespace

TEST(APEv2Format, FindsValidTagsAndRejectsBrokenOnes) {
  const QByteArray audio = fakeAudio(1000);
  const QByteArray good = rawApeTag(kTwoItems);
  const QByteArray body = rawApeItems(kTwoItems);
  // The tag size counts the items plus one 32-byte block, not the header; for kTwoItems each item
  // is 8 bytes, then key, NUL and value: 8+5+1+4 = 18 and 8+6+1+4 = 19, so body is 37 and size is
  // 69.
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  // Always writes a correct header (count 2, header flags) and the real items, so each case below
  // varies only the footer's version, size, count or flags.
  const auto withFooter = [&](std::uint32_t version, std::uint32_t sizeBytes, std::uint32_t count,
                              std::uint32_t flags) -> QByteArray {
    return audio + rawApeBlock(version, size, 2, 0xA0000000u) + body +
           rawApeBlock(version, sizeBytes, count, flags);
  };
  const QByteArray noNul = [&]() -> QByteArray {
    QByteArray items = rawApeItems({{"Title", "x"}});
    // Items start with 8 bytes before the key, so index 8+5 is the byte after "Title", where the
    // NUL belongs.
    items[8 + 5] = 'X';  // the key's NUL
    return audio + items + rawApeBlock(2000, static_cast<std::uint32_t>(items.size() + 32), 1, 0);
  }();

  // The patched offsets count from the header at 1000: +12 is its size field and +16 its count
  // field, while +32 is the first item's value-size field just after the header. Patching the
  // header's count to 1 makes it agree with a footer of count 1, so only one item is read.
  // Dropping the last 10 bytes leaves no footer at the end, which reads as NoTag rather than
  // Broken. With two stacked tags the older one counts as audio.
  const std::vector<FindCase> cases = {
      {"zero-length file", QByteArray(), FindResult::NoTag, 0, 0},
      {"not audio, no tag", audio, FindResult::NoTag, 0, 1000},
      {"ID3v1 without an APE tag", audio + rawId3v1("t"), FindResult::NoTag, 0, 1000},
      {"tag with header and footer", audio + good, FindResult::Found, 2, 1000},
      {"tag before an ID3v1 tag", audio + good + rawId3v1("t"), FindResult::Found, 2, 1000},
      {"tag written without a header", audio + rawApeTag(kTwoItems, 2000, false), FindResult::Found,
       2, 1000},
      {"APEv1 tag", audio + rawApeTag(kTwoItems, 1000, false), FindResult::Found, 2, 1000},
      {"empty tag", audio + rawApeTag({}), FindResult::Found, 0, 1000},
      {"header present, flag unset", audio + rawApeBlock(2000, size, 2, 0xA0000000u) + body +
                                         rawApeBlock(2000, size, 2, 0),
       FindResult::Found, 2, 1000},
      {"two tags stacked: the last is read", audio + rawApeTag({{"Old", "1"}}) + good,
       FindResult::Found, 2, 1000 + static_cast<int>(rawApeTag({{"Old", "1"}}).size())},
      {"count smaller than the items", patched(withFooter(2000, size, 1, 0x80000000u), 1000 + 16,
                                                   QByteArray("\x01\0\0\0", 4)),
       FindResult::Found, 1, 1000},
      {"size past the start of the file", withFooter(2000, 5000, 2, 0x80000000u),
       FindResult::Broken},
      {"size below the footer's own", withFooter(2000, 16, 0, 0), FindResult::Broken},
      {"size over the limit", withFooter(2000, 0x7FFFFFF0u, 2, 0), FindResult::Broken},
      {"huge count", withFooter(2000, size, 0xFFFFFFFFu, 0), FindResult::Broken},
      {"count past the items", withFooter(2000, size, 3, 0), FindResult::Broken},
      {"item without its terminating NUL", noNul, FindResult::Broken},
      {"value size past the end",
       patched(audio + rawApeTag(kTwoItems), 1000 + 32, QByteArray("\xff\xff\xff\x0f", 4)),
       FindResult::Broken},
      {"footer promises a missing header", audio + body + rawApeBlock(2000, size, 2, 0x80000000u),
       FindResult::Broken},
      {"header disagrees with the footer", patched(withFooter(2000, size, 2, 0x80000000u),
                                                       1000 + 12, QByteArray("\x10\0\0\0", 4)),
       FindResult::Broken},
      {"footer flagged as a header", withFooter(2000, size, 2, 0xA0000000u), FindResult::Broken},
      {"unknown version", withFooter(3000, size, 2, 0), FindResult::Broken},
      {"reserved item kind", audio + rawApeTag({{"Title", "x", 6}}), FindResult::Broken},
      {"one-letter key", audio + rawApeTag({{"T", "x"}}), FindResult::Broken},
      {"key with a control character", audio + rawApeTag({{"Ti\ntle", "x"}}), FindResult::Broken},
      {"footer cut short at the end", audio + good.left(good.size() - 10), FindResult::NoTag},
      {"footer alone, nothing before it", rawApeBlock(2000, 32, 0, 0), FindResult::Found, 0, 0},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    TagLocation location;
    std::vector<Item> items;
    const std::string bytes = str(c.bytes);
    EXPECT_EQ(find(bytes, location, items), c.expected);
    if (c.expected == FindResult::Found) {
      EXPECT_EQ(static_cast<int>(items.size()), c.itemCount);
    } else {
      // A failed or empty search must not leave part of a tag's items behind.
      EXPECT_TRUE(items.empty());
    }
    if (c.audioEndBytes >= 0) {
      EXPECT_EQ(location.audioEndBytes, c.audioEndBytes);
    }
  }
}

TEST(APEv2Format, ReadsItemsAndTheirKindsAsWritten) {
  // The third field of a raw item is its kind; the cover is kind 2 with a NUL and 0xFF inside, the
  // artist kind 1 with an embedded NUL, so values must be kept as byte strings.
  const QByteArray bytes = fakeAudio(300) +
                           rawApeTag({{"Title", "\xe4\xbd\xa0\xe5\xa5\xbd"},
                                      {"Cover Art (Front)", QByteArray("\0\x01\xff", 3), 2},
                                      {"Artist", QByteArray("A\0B", 3), 1}}) +
                           rawId3v1("x");
  TagLocation location;
  std::vector<Item> items;
  ASSERT_EQ(find(str(bytes), location, items), FindResult::Found);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (Item{"Title", "\xe4\xbd\xa0\xe5\xa5\xbd", 0}));
  EXPECT_EQ(items[1], (Item{"Cover Art (Front)", std::string("\0\x01\xff", 3), 2}));
  EXPECT_EQ(items[2], (Item{"Artist", std::string("A\0B", 3), 1}));
  // The ID3v1 tag is the last 128 bytes, so it starts at the file size minus 128.
  EXPECT_EQ(location.id3v1StartBytes, bytes.size() - 128);
  EXPECT_TRUE(location.hasHeader);
  EXPECT_EQ(location.version, kVersion2);

  // Items of an APEv1 tag are text whatever their flags say.
  ASSERT_EQ(find(str(fakeAudio(300) + rawApeTag({{"Title", "x", 2}}, 1000, false)), location, items),
            FindResult::Found);
  // The item was written with kind 2, yet an APEv1 tag reads it back as kind 0.
  EXPECT_EQ(items.at(0).flags, 0u);
}

TEST(APEv2Format, CodedTagsReadBackAndKeysFollowTheRules) {
  const std::vector<Item> items{{"Title", "T", 0}, {"SPONIT", "1.22", 0}, {"Bin", std::string("\0", 1), 2}};
  const std::string file = str(fakeAudio(64)) + BuildTag(items);
  TagLocation location;
  std::vector<Item> back;
  ASSERT_EQ(find(file, location, back), FindResult::Found);
  EXPECT_EQ(back, items);
  EXPECT_TRUE(location.hasHeader);
  EXPECT_EQ(location.audioEndBytes, 64);
  // No items build no bytes at all, not an empty tag, which is why saving nothing removes the tag.
  EXPECT_TRUE(BuildTag({}).empty());

  struct KeyCase {
    const char* key;
    bool valid;
  };
  // Rejected keys cover one letter, empty, the reserved words in any case, a control character and
  // a non-ASCII letter.
  for (const KeyCase& k : {KeyCase{"SPONIT", true}, KeyCase{"Cover Art (Front)", true},
                           KeyCase{"A", false}, KeyCase{"", false}, KeyCase{"tag", false},
                           KeyCase{"ID3", false}, KeyCase{"oggs", false}, KeyCase{"MP+", false},
                           KeyCase{"Tab\there", false}, KeyCase{"caf\xc3\xa9", false}}) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(IsValidKey(k.key), k.valid);
  }
  // 255 characters is the longest key accepted; one more is refused.
  EXPECT_TRUE(IsValidKey(std::string(255, 'k')));
  EXPECT_FALSE(IsValidKey(std::string(256, 'k')));
}

namespace {

// The file as it stands when a save stops after `cutBytes` bytes of its writes; with every byte
// written, also the final cut of the file.
std::string applySaveCutOff(std::string file, const SavePlan& plan, std::size_t cutBytes,
                            bool& complete) {
  // Spends the byte budget on the steps in order. With steps of 10 and 20 bytes and a cut of 15,
  // the first is written whole and 5 bytes of the second, then it returns with complete false. A
  // cut of 30 writes both and goes on to the final truncation; a cut of 0 returns the file
  // untouched.
  std::size_t left = cutBytes;
  complete = true;
  for (const SaveStep& step : plan.steps) {
    const std::size_t n = std::min(left, step.bytes.size());
    const auto offset = static_cast<std::size_t>(step.offsetBytes);
    // Grows the string so the step's range exists; a step that starts or ends past the current end
    // extends the file, with NULs in any gap, as a write at that offset would.
    if (file.size() < offset + n) file.resize(offset + n, '\0');
    file.replace(offset, n, step.bytes, 0, n);
    left -= n;
    if (n < step.bytes.size()) {
      complete = false;
      return file;
    }
  }
  // Shrinking happens only after every write, so a cut save never loses bytes it has not yet
  // rewritten.
  if (static_cast<std::int64_t>(file.size()) > plan.finalBytes)
    file.resize(static_cast<std::size_t>(plan.finalBytes));
  return file;
}

struct CutCase {
  const char* name;
  QByteArray before;
  std::vector<Item> after;
};

}  // namespace

TEST(APEv2Format, ASaveCutOffAtAnyByteLeavesTheAudioAndNoMixedTag) {
  const QByteArray audio = fakeAudio(2000, 11);
  const std::vector<Item> three{{"SPONIT", "1.22", 0}, {"EPONIT", "197.53", 0}, {"LENGTH", "200", 0}};
  std::vector<Item> titleAndThree{{"Title", "Song", 0}};
  titleAndThree.insert(titleAndThree.end(), three.begin(), three.end());
  const QByteArray id3 = rawId3v1("Old title");
  const QByteArray tagged = rawApeTag({{"SPONIT", "1.22"}, {"EPONIT", "197.53"}, {"LENGTH", "200"}});

  // In the last case the broken bytes count as audio, so the new tag goes after them and they
  // stay.
  const std::vector<CutCase> cases = {
      {"untagged file gets three items", audio, three},
      {"untagged file with ID3v1", audio + id3, three},
      {"title only gets three more", audio + rawApeTag({{"Title", "Song"}}), titleAndThree},
      {"headerless title with ID3v1", audio + rawApeTag({{"Title", "Song"}}, 2000, false) + id3,
       titleAndThree},
      {"APEv1 title", audio + rawApeTag({{"Title", "Song"}}, 1000, false), titleAndThree},
      {"rewrite of the same size", audio + tagged,
       {{"SPONIT", "1.25", 0}, {"EPONIT", "197.58", 0}, {"LENGTH", "200", 0}}},
      {"rewrite of the same size with ID3v1", audio + tagged + id3,
       {{"SPONIT", "1.25", 0}, {"EPONIT", "197.58", 0}, {"LENGTH", "200", 0}}},
      {"smaller tag", audio + rawApeTag({{"Comment", QByteArray(500, 'c')}, {"Title", "T"}}) + id3,
       {{"SPONIT", "0", 0}}},
      {"tag removed", audio + tagged + id3, {}},
      {"a tag a little longer before ID3v1", audio + tagged + id3,
       {{"SPONIT", "1.25", 0}, {"EPONIT", "197.58", 0}, {"LENGTH", "200.5", 0}}},
      {"a tag much longer before ID3v1", audio + tagged + id3,
       {{"SPONIT", "1.22", 0}, {"EPONIT", "197.53", 0}, {"LENGTH", "200", 0}, {"Comment", std::string(300, 'c'), 0}}},
      {"broken tag stays as audio", audio + rawApeTag({{"Title", "x"}}).left(40) + rawApeBlock(2000, 5000, 1, 0),
       three},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = str(c.before);
    MemorySource source(before.data(), before.size());
    TagLocation oldLocation;
    std::vector<Item> oldItems;
    // The old result and items are kept to judge the states in the middle of the save.
    const FindResult oldResult = FindTag(source, oldLocation, oldItems);
    SavePlan plan;
    ASSERT_TRUE(PlanSave(source, c.after, plan));
    // Every case changes the tag, so each plan has writes to cut.
    ASSERT_FALSE(plan.unchanged);
    std::size_t total = 0;
    for (const SaveStep& step : plan.steps) {
      // No write may touch bytes before the audio end.
      EXPECT_GE(step.offsetBytes, plan.audioEndBytes);
      total += step.bytes.size();
    }
    const std::string audioPart = before.substr(0, static_cast<std::size_t>(plan.audioEndBytes));

    // Every cut from no bytes written to all of them, both ends included.
    for (std::size_t cut = 0; cut <= total; ++cut) {
      SCOPED_TRACE(cut);
      bool complete = false;
      const std::string after = applySaveCutOff(before, plan, cut, complete);
      ASSERT_EQ(after.compare(0, audioPart.size(), audioPart), 0);
      // The file never grows beyond the size the plan announces as its peak.
      ASSERT_LE(static_cast<std::int64_t>(after.size()), plan.peakBytes);
      if (oldLocation.id3v1StartBytes >= 0) {
        // One whole copy of the ID3v1 tag exists at every moment.
        ASSERT_NE(after.find(str(id3), audioPart.size()), std::string::npos);
      }
      TagLocation location;
      std::vector<Item> items;
      const FindResult result = find(after, location, items);
      if (complete) {
        EXPECT_EQ(result, c.after.empty() ? FindResult::NoTag : FindResult::Found);
        EXPECT_EQ(items, c.after);
        EXPECT_EQ(location.audioEndBytes, plan.audioEndBytes);
        if (oldLocation.id3v1StartBytes >= 0) {
          EXPECT_EQ(after.substr(after.size() - 128), str(id3));
        }
      } else if (result == FindResult::Found) {
        ASSERT_EQ(oldResult, FindResult::Found) << "a tag appeared before the save was complete";
        ASSERT_EQ(items, oldItems) << "a mix of old and new items";
      }
    }
  }
}

// An identical tag leaves the plan marked unchanged, with no writes at all.
TEST(APEv2Format, SavingTheSameTagAgainWritesNothing) {
  const std::vector<Item> items{{"Title", "T", 0}};
  const std::string file = str(fakeAudio(100)) + BuildTag(items) + str(rawId3v1("x"));
  MemorySource source(file.data(), file.size());
  SavePlan plan;
  ASSERT_TRUE(PlanSave(source, items, plan));
  EXPECT_TRUE(plan.unchanged);
  EXPECT_TRUE(plan.steps.empty());
}
