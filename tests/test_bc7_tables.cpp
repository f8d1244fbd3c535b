// BC7 encoder tables: sample entries of the one-colour, threshold and coarse
// tables, the weight terms, and the one-time set-up on first use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

#include "codec/bc7/bc7.h"
#include "codec/bc7/bc7_tables_internal.h"

namespace {

// Expected table entries for one 8-bit colour c. The mode 7 indices run high p-bit first, then low
// p-bit, matching the order in which the table itself is indexed.
struct OneColorCase {
    int c;
    uint32_t mode1[2][3];     // [p] = error, low, high
    uint32_t mode7[2][2][3];  // [hp][lp] = error, low, high
};

// Unpacks the entry through the three accessors and checks each part with EXPECT, so one wrong
// entry shows its error, low and high together instead of stopping at the first difference.
void expect_entry(OneColorEntry entry, const uint32_t expected[3], const char* table, int c)
{
    EXPECT_EQ(one_color_error(entry), expected[0]) << table << " colour " << c;
    EXPECT_EQ(one_color_low(entry), expected[1]) << table << " colour " << c;
    EXPECT_EQ(one_color_high(entry), expected[2]) << table << " colour " << c;
}

const uint32_t kMode1White[3] = {0, 63, 63};  // colour 255 with p-bit 1 is exact

// Runs first: nothing has built the tables yet, so the threads race for the
// first use, and all must see the one finished copy.
TEST(Bc7TableSetup, first_use_from_several_threads_builds_one_copy)
{
    const Bc7Tables* seen[4] = {};
    std::thread threads[4];
    // The index is captured by value because the loop changes i while threads may still be
    // starting. Each thread writes only its own slot, and the joins below finish before any slot
    // is read.
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = &bc7_tables(); });
    for (std::thread& t : threads) t.join();
    for (const Bc7Tables* tables : seen) ASSERT_EQ(tables, seen[0]);
    EXPECT_TRUE(seen[0]->tables_ready);
    expect_entry(seen[0]->mode1_one_color[255][1], kMode1White, "mode1", 255);
}

// The pair the plain search keeps: every pair low-major, replaced only by a
// strictly smaller error.
OneColorEntry searched_one_color(int c, uint32_t side, int low_weight, int high_weight, uint32_t (*expand)(uint32_t),
                                 uint32_t low_pbit, uint32_t high_pbit)
{
    // Starting at the largest uint32_t makes the first pair win whatever its error, so low and
    // high are set from a real pair.
    uint32_t best = ~0u, best_low = 0, best_high = 0;
    for (uint32_t low = 0; low < side; ++low) {
        for (uint32_t high = 0; high < side; ++high) {
            const int low8 = static_cast<int>(expand((low << 1) | low_pbit));
            const int high8 = static_cast<int>(expand((high << 1) | high_pbit));
            // The two weights add up to 64, so adding 32 and shifting by 6 rounds to nearest. For
            // colour 1 in mode 1 with p-bit 0, the pair low 0, high 1 expands to 0 and 4, giving
            // (18 * 4 + 32) >> 6 = 1 and error 0.
            const int value = (low_weight * low8 + high_weight * high8 + 32) >> 6;
            const uint32_t err = static_cast<uint32_t>((value - c) * (value - c));
            // The strict comparison settles ties: among equal errors the smallest low stays, then
            // the smallest high. Using <= would keep the last such pair and change the packed
            // result.
            if (err < best) {
                best = err;
                best_low = low;
                best_high = high;
            }
        }
    }
    // The error is at most 255 * 255 = 65025 and fits the low 16 bits; low and high stay below 64
    // and take one byte each above it.
    return best | (best_low << 16) | (best_high << 24);
}

// The search takes a plain function pointer, and this wrapper supplies one with exactly that
// signature.
uint32_t expand_seven(uint32_t v)
{
    return expand7(v);
}

uint32_t expand_six(uint32_t v)
{
    return expand6(v);
}

TEST(Bc7TableSetup, one_color_tables_hold_the_pair_the_full_search_keeps_for_every_colour)
{
    const Bc7Tables& tables = bc7_tables();
    for (int c = 0; c < 256; ++c) {
        for (uint32_t p = 0; p < 2; ++p) {
            // Both ends share one p-bit in mode 1, so p is passed twice. The comparison covers the
            // whole packed word, tie choice included.
            EXPECT_EQ(tables.mode1_one_color[c][p], searched_one_color(c, 64, 46, 18, expand_seven, p, p))
                << "mode 1, colour " << c << ", p-bit " << p;
        }
        for (uint32_t hp = 0; hp < 2; ++hp) {
            for (uint32_t lp = 0; lp < 2; ++lp) {
                // The table is indexed [hp][lp] but the search takes the low p-bit first. The
                // order matters: for colour 0, hp 1 with lp 0 gives error 1, while hp 0 with lp 1
                // gives error 9.
                EXPECT_EQ(tables.mode7_one_color[c][hp][lp], searched_one_color(c, 32, 43, 21, expand_six, lp, hp))
                    << "mode 7, colour " << c << ", p-bits " << hp << lp;
            }
        }
    }
}

TEST(Bc7TableSetup, one_color_tables_match_sample_entries)
{
    const Bc7Tables& tables = bc7_tables();
    // Literal values check the tables independently of the search above, which shares their
    // expansion helpers. For colour 128, mode 1, p-bit 0, the fields 20 and 62 expand to 80 and
    // 249, and (46 * 80 + 18 * 249 + 32) >> 6 = 128.
    const OneColorCase cases[] = {
        {0, {{0, 0, 0}, {4, 0, 0}}, {{{0, 0, 0}, {9, 0, 0}}, {{1, 0, 0}, {16, 0, 0}}}},
        {1, {{0, 0, 1}, {1, 0, 0}}, {{{1, 0, 0}, {4, 0, 0}}, {{0, 0, 0}, {9, 0, 0}}}},
        {128, {{0, 20, 62}, {0, 19, 63}}, {{{0, 23, 1}, {0, 22, 2}}, {{0, 10, 27}, {0, 9, 28}}}},
        {254, {{1, 63, 63}, {0, 63, 62}}, {{{9, 31, 31}, {0, 31, 31}}, {{4, 31, 31}, {1, 31, 31}}}},
        {255, {{4, 63, 63}, {0, 63, 63}}, {{{16, 31, 31}, {1, 31, 31}}, {{9, 31, 31}, {0, 31, 31}}}},
    };
    for (const OneColorCase& t : cases) {
        for (int p = 0; p < 2; ++p) expect_entry(tables.mode1_one_color[t.c][p], t.mode1[p], "mode1", t.c);
        for (int hp = 0; hp < 2; ++hp) {
            for (int lp = 0; lp < 2; ++lp) {
                expect_entry(tables.mode7_one_color[t.c][hp][lp], t.mode7[hp][lp], "mode7", t.c);
            }
        }
    }
}

TEST(Bc7TableSetup, thresholds_match_samples_and_end_at_one)
{
    const Bc7Tables& tables = bc7_tables();
    // A threshold is the midpoint between a level and the next one with the same p-bit. In mode 1
    // with p-bit 0, levels 0 and 1 expand to 0 and 4, so the first is 2 / 255 = 0.007843.
    EXPECT_NEAR(tables.mode1_thresholds[0][0], 0.007843f, 5e-7f);
    EXPECT_NEAR(tables.mode1_thresholds[0][1], 0.015686f, 5e-7f);
    EXPECT_NEAR(tables.mode7_thresholds[0][0], 0.015686f, 5e-7f);
    EXPECT_NEAR(tables.mode7_thresholds[0][1], 0.031373f, 5e-7f);
    EXPECT_NEAR(tables.mode5_thresholds[0], 0.003922f, 5e-7f);
    EXPECT_NEAR(tables.mode5_thresholds[126], 0.996078f, 5e-7f);
    // The last level has no next one to form a midpoint with; its entry is exactly 1, hence the
    // comparison without tolerance.
    EXPECT_EQ(tables.mode1_thresholds[63][0], 1.0f);
    EXPECT_EQ(tables.mode1_thresholds[63][1], 1.0f);
    EXPECT_EQ(tables.mode7_thresholds[31][0], 1.0f);
    EXPECT_EQ(tables.mode7_thresholds[31][1], 1.0f);
    EXPECT_EQ(tables.mode5_thresholds[127], 1.0f);
    // Midpoints in single precision, summed after the two divisions: the
    // 6-bit values 23 and 21 expand to 93 and 85, (93 / 255 + 85 / 255) / 2
    // = 0.34901961...
    EXPECT_EQ(tables.mode7_thresholds[10][1], 0x1.656566p-2f);
    // Stops one short of the end because each step reads entry i + 1.
    for (int i = 0; i + 1 < 64; ++i) {
        EXPECT_LT(tables.mode1_thresholds[i][0], tables.mode1_thresholds[i + 1][0]) << i;
    }
}

TEST(Bc7TableSetup, coarse_mode6_table_matches_samples)
{
    const Bc7Tables& tables = bc7_tables();
    // The two p-bits pick neighbouring values here: j = 32 gives 4095 / 63 = 65 and j = 31 gives
    // 3968 / 63 = 62 after truncation.
    EXPECT_EQ(tables.mode6_coarse[1023][0], 65);
    EXPECT_EQ(tables.mode6_coarse[1023][1], 62);
    EXPECT_EQ(tables.mode6_coarse[2047][0], 127);
    EXPECT_EQ(tables.mode6_coarse[2047][1], 127);
    EXPECT_EQ(tables.mode6_coarse[0][0], 0);
    // Only the 64 values (127 j + 31) / 63 ever appear.
    for (int l = 0; l < 2048; ++l) {
        for (int p = 0; p < 2; ++p) {
            const int v = tables.mode6_coarse[l][p];
            bool listed = false;
            for (int j = 0; j < 64; ++j) listed = listed || v == (127 * j + 31) / 63;
            ASSERT_TRUE(listed) << "level " << l << " p-bit " << p << " value " << v;
        }
    }
}

TEST(Bc7TableSetup, weight_terms_are_rounded_to_six_decimals)
{
    // Exact equality is intended: (21 / 64) squared is 0.10766602, a different float from the
    // rounded 0.107666, so unrounded products would fail.
    EXPECT_EQ(kWeightTerms2[1].w_squared, 0.107666f);
    EXPECT_EQ(kWeightTerms2[1].w_one_minus_w, 0.220459f);
    EXPECT_EQ(kWeightTerms2[1].one_minus_w_squared, 0.451416f);
    EXPECT_EQ(kWeightTerms2[1].w, 0.328125f);
    EXPECT_EQ(kWeightTerms4[5].w_squared, kWeightTerms2[1].w_squared);  // both W = 21
    EXPECT_EQ(kWeightTerms3[7].w_squared, 1.0f);
    EXPECT_EQ(kWeightTerms3[0].one_minus_w_squared, 1.0f);
}

// The tables are read-only: every call hands out the same record, and an
// explicit set-up call afterwards changes nothing.
TEST(Bc7TableSetup, second_initialisation_returns_the_same_tables)
{
    // Checked at compile time: dropping const from the returned reference breaks the build.
    static_assert(std::is_same_v<decltype(bc7_tables()), const Bc7Tables&>);
    const Bc7Tables& tables = bc7_tables();
    EXPECT_TRUE(tables.tables_ready);
    // The copy must be taken before the set-up calls, since the final byte comparison needs the
    // earlier contents.
    auto before = std::make_unique<Bc7Tables>(tables);
    bc7_init_tables();
    bc7_init_tables();
    EXPECT_EQ(&bc7_tables(), &tables);
    EXPECT_EQ(std::memcmp(before.get(), &tables, sizeof(Bc7Tables)), 0);
}

}  // namespace
