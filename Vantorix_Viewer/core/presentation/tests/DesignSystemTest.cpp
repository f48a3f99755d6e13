/*
 * Checks the viewer's palette, its row, switch, modal and glass metrics, and the device outlines
 * against literal numbers. The expected values are written out instead of taken from the constants
 * under test, so a change on one side alone fails. Several tables pick inputs on both sides of a
 * floor or ceiling, to show where it takes over. The cases share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "Vantorix_Viewer/core/presentation/DesignMetrics.hpp"
#include "Vantorix_Viewer/core/presentation/DeviceOutlineGeometry.hpp"
#include "Vantorix_Viewer/core/presentation/ViewerPalette.hpp"

namespace kx {
namespace {

TEST(ViewerPaletteTable, HoldsTheTwentyColoursOnceEach) {
    struct Entry {
        const char* name;
        HostColor color;
    };
    // Order matters: row i is compared with token i, so a new colour must be added at the same
    // position in both tables.
    const Entry expected[] = {
        {"background", {16, 19, 24}},
        {"sidebar", {25, 28, 34}},
        {"sidebarDivider", {255, 255, 255, 0.09}},
        {"modalSurface", {32, 37, 44}},
        {"selection", {34, 61, 55}},
        {"textPrimary", {249, 250, 252}},
        {"textSecondary", {185, 187, 196}},
        {"textTertiary", {181, 182, 190}},
        {"inactive", {50, 57, 65}},
        {"accent", {164, 248, 215}},
        {"onAccent", {6, 24, 17}},
        {"onAccentSecondary", {17, 51, 42}},
        {"warning", {255, 191, 76}},
        {"warningText", {255, 205, 126}},
        {"danger", {255, 137, 127}},
        {"dangerFill", {255, 102, 87, 0.14}},
        {"buttonFill", {255, 255, 255, 0.06}},
        {"iconButtonFill", {255, 255, 255, 0.05}},
        {"divider", {255, 255, 255, 0.17}},
        {"glassStroke", {255, 255, 255, 0.18}},
    };
    // Has to stop the test on a mismatch, since the loop indexes both tables with one counter and
    // could run past the end of a shorter `tokens`.
    ASSERT_EQ(ViewerPalette::tokens.size(), std::size(expected));
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ViewerPalette::tokens[i].first, expected[i].name);
        EXPECT_EQ(ViewerPalette::tokens[i].second, expected[i].color) << expected[i].name;
        names.insert(ViewerPalette::tokens[i].first);
    }
    // The set drops repeated names, so an equal size means that all names differ.
    EXPECT_EQ(names.size(), std::size(expected));
    EXPECT_EQ(ViewerFixedColors::disabledPrimaryContent, (HostColor{142, 151, 164}));
    EXPECT_EQ(ViewerFixedColors::disabledPrimaryFill, (HostColor{38, 45, 53}));
}

TEST(FlatRowMetricsTable, FloorsTakeOverForSmallFonts) {
    struct Case {
        double font, spacing, iconColumn, chevron, checkmark, value, icon;
    };
    // The numbers fit factors of the font size with floors: spacing 0.82 (at least 12), icon
    // column 1.35 (24), chevron 0.78 (13) and checkmark 0.92 (15). At 16 only the spacing has left
    // its floor, with 13.12; at 20 all four have. Value and icon sizes, 0.95 and 1.15 times the
    // font, show no floor even at 10.
    const Case cases[] = {
        {10, 12, 24, 13, 15, 9.5, 11.5},
        {16, 13.12, 24, 13, 15, 15.2, 18.4},
        {20, 16.4, 27, 15.6, 18.4, 19, 23},
    };
    for (const auto& c : cases) {
        const auto m = flatRowMetrics(c.font);
        EXPECT_DOUBLE_EQ(m.spacing, c.spacing) << c.font;
        EXPECT_DOUBLE_EQ(m.iconColumnWidth, c.iconColumn) << c.font;
        EXPECT_DOUBLE_EQ(m.chevronFontSize, c.chevron) << c.font;
        EXPECT_DOUBLE_EQ(m.checkmarkFontSize, c.checkmark) << c.font;
        EXPECT_DOUBLE_EQ(m.valueFontSize, c.value) << c.font;
        EXPECT_DOUBLE_EQ(m.labelFontSize, c.font);
        EXPECT_DOUBLE_EQ(m.iconFontSize, c.icon) << c.font;
    }
    // Three states in one optional: no selection state at all gives the chevron, selected the
    // checkmark, and not selected nothing.
    EXPECT_EQ(flatRowAccessory(std::nullopt), FlatRowAccessory::chevron);
    EXPECT_EQ(flatRowAccessory(true), FlatRowAccessory::checkmark);
    EXPECT_EQ(flatRowAccessory(false), FlatRowAccessory::none);
}

TEST(SwitchAndModalMetrics, KnobTravelsTwentyAndTheCardKeepsItsMargins) {
    EXPECT_EQ(SwitchMetrics::trackWidth, 48);
    EXPECT_EQ(SwitchMetrics::trackHeight, 28);
    EXPECT_EQ(SwitchMetrics::knobDiameter, 22);
    // Follows from the sizes above with a gap of 3 on each side: 48 - 22 - 2 * 3 = 20, so the
    // knob's left edge moves from 3 to 23.
    EXPECT_EQ(SwitchMetrics::knobTravel, 20);
    EXPECT_EQ(switchKnobX(false), 3);
    EXPECT_EQ(switchKnobX(true), 23);

    struct Card {
        double window, width;
    };
    // The card is 420 wide at most and leaves 36 in total beside it: 456 is the narrowest window
    // with the full width, and 455 gives 419. A window of 20 gives 0, not -16.
    for (const Card c :
         {Card{1200, 420}, Card{456, 420}, Card{455, 419}, Card{400, 364}, Card{20, 0}})
        EXPECT_DOUBLE_EQ(modalCardWidth(c.window), c.width) << c.window;
    // 700 high with a 36-point header: 700 - 32 - 42 - 36 - 14 = 576 of room.
    EXPECT_DOUBLE_EQ(modalContentRoom(700, 36), 576);
    // The limit is inclusive: content exactly as high as the room does not scroll.
    EXPECT_FALSE(modalContentScrolls(576, 700, 36));
    EXPECT_TRUE(modalContentScrolls(576.5, 700, 36));

    // In both samples the blur lies 0.12 above the argument.
    EXPECT_DOUBLE_EQ(glassLayers(0.36).blurOpacity, 0.48);
    EXPECT_DOUBLE_EQ(glassLayers(0.5).blurOpacity, 0.62);
    EXPECT_DOUBLE_EQ(glassLayers(0.5).tintOpacity, 0.28);
    EXPECT_EQ(ViewerFixedColors::glassTint, (HostColor{7, 14, 22, 0.28}));
}

// `right` and `bottom` are edge positions, not a width and a height.
struct RectCase {
    ViewerDeviceKind kind;
    double size, lineWidth, left, top, right, bottom, radius;
};

TEST(DeviceOutline, BodiesAtSize100AndTheFloorsAtSize20) {
    // The drawing is 82 high at size 100, so the bottom edge 59.04 is 0.72 of it. The mini's body
    // is 59.04 - 22.96 = 36.08 high, and its radius is 0.36 of that, 12.9888. At size 20 the
    // positions shrink in proportion, but the radii do not: 6 and 8 would become 1.2 and 1.6, and
    // the floors 2.2 and 3 hold instead.
    const RectCase cases[] = {
        {ViewerDeviceKind::mini, 100, 2, 5, 22.96, 95, 59.04, 12.9888},
        {ViewerDeviceKind::laptop, 100, 2, 14, 13.12, 86, 59.04, 6},
        {ViewerDeviceKind::imac, 100, 2, 7, 8.2, 93, 59.04, 8},
        {ViewerDeviceKind::laptop, 20, 1, 2.8, 2.624, 17.2, 11.808, 2.2},
        {ViewerDeviceKind::imac, 20, 1, 1.4, 1.64, 18.6, 11.808, 3},
    };
    for (const auto& c : cases) {
        const auto g = deviceOutlineGeometry(c.kind, c.size, c.lineWidth);
        SCOPED_TRACE(std::string(rawValue(c.kind)) + " " + std::to_string(c.size));
        EXPECT_DOUBLE_EQ(g.width, c.size);
        EXPECT_DOUBLE_EQ(g.height, 0.82 * c.size);
        EXPECT_NEAR(g.body.left, c.left, 1e-9);
        EXPECT_NEAR(g.body.top, c.top, 1e-9);
        EXPECT_NEAR(g.body.right(), c.right, 1e-9);
        EXPECT_NEAR(g.body.bottom(), c.bottom, 1e-9);
        EXPECT_NEAR(g.body.radius, c.radius, 1e-9);
    }
}

TEST(DeviceOutline, LightBaseStandAndFoot) {
    const auto mini = deviceOutlineGeometry(ViewerDeviceKind::mini, 100, 2);
    ASSERT_TRUE(mini.light);
    EXPECT_NEAR(mini.light->radius, 1.7, 1e-9);
    // The light sits 0.44 body heights in from the right edge: 95 - 0.44 * 36.08 = 79.1248. Its y
    // of 41 is the middle of the body.
    EXPECT_NEAR(mini.light->center.x, 79.1248, 1e-9);
    EXPECT_NEAR(mini.light->center.y, 41, 1e-9);
    EXPECT_TRUE(mini.lines.empty());
    // A small size with line width 1 and a large size with line width 0.1 both end at the radius
    // floor of 1.4.
    EXPECT_NEAR(deviceOutlineGeometry(ViewerDeviceKind::mini, 20, 1).light->radius, 1.4, 1e-9);
    EXPECT_NEAR(deviceOutlineGeometry(ViewerDeviceKind::mini, 100, 0.1).light->radius, 1.4, 1e-9);

    auto near = [](OutlinePoint a, OutlinePoint b) {
        return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
    };
    const auto laptop = deviceOutlineGeometry(ViewerDeviceKind::laptop, 100, 2);
    EXPECT_FALSE(laptop.light);
    ASSERT_EQ(laptop.lines.size(), 1u);
    EXPECT_TRUE(near(laptop.lines[0].from, {5, 65.6}));
    EXPECT_TRUE(near(laptop.lines[0].to, {95, 65.6}));
    const auto small = deviceOutlineGeometry(ViewerDeviceKind::laptop, 20, 1);
    // The gap between body and base is 65.6 - 59.04 = 6.56 at size 100. In proportion it would be
    // 1.312 here, so the floor of 2 applies.
    EXPECT_NEAR(small.lines[0].from.y - small.body.bottom(), 2, 1e-9);

    const auto imac = deviceOutlineGeometry(ViewerDeviceKind::imac, 100, 2);
    // The first line is the stand, from the middle of the body's bottom edge down to 73.8; the
    // second is the foot, 40 wide and centred under it.
    ASSERT_EQ(imac.lines.size(), 2u);
    EXPECT_TRUE(near(imac.lines[0].from, {50, 59.04}));
    EXPECT_TRUE(near(imac.lines[0].to, {50, 73.8}));
    EXPECT_TRUE(near(imac.lines[1].from, {30, 73.8}));
    EXPECT_TRUE(near(imac.lines[1].to, {70, 73.8}));

    for (auto kind : {ViewerDeviceKind::mini, ViewerDeviceKind::laptop, ViewerDeviceKind::imac})
        EXPECT_EQ(viewerDeviceKindFromRawValue(rawValue(kind)), kind);
    // A name with other capitals is not matched; it gives no value instead of a default kind.
    EXPECT_EQ(viewerDeviceKindFromRawValue("iMac"), std::nullopt);
}

}  // namespace
}  // namespace kx
