// What the real window's engine draws where it differs from other browsers:
// the game page's screenshot strip, laid out afresh with pictures already
// cached on a second visit, and the toasts' surface where the engine paints
// without compositing. Measured through the page's DOM against the demo
// service.
#include "tests/platform/demo-service-beside.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

using nlohmann::json;
using test::eventually;
using test::page;

// The strip once its loaded pictures overflow it (null before): whether its
// content overflows it downwards, whether a loaded picture reaches below its
// visible area, and the loaded pictures' heights.
json strip() {
  const json value = json::parse(page(R"JS(
    const strip = document.querySelector('.screenshots');
    if (!strip) return null;
    const loaded = [...strip.querySelectorAll('img')].filter((i) => i.complete && i.naturalWidth > 0);
    if (loaded.length === 0 || strip.scrollWidth <= strip.clientWidth) return null;
    const bottom = strip.getBoundingClientRect().top + strip.clientTop + strip.clientHeight;
    return {
      taller: strip.scrollHeight > strip.clientHeight,
      clipped: loaded.some((i) => i.getBoundingClientRect().bottom > bottom + 0.5),
      heights: [...new Set(loaded.map((i) => Math.round(i.getBoundingClientRect().height)))],
    };
  )JS"),
                                 nullptr, false);
  return value.is_discarded() ? json() : value;
}

// The first toast's background colour and whether the engine composites
// (WebKit answers the 3-D transform media feature only while it does).
json toast_surface() {
  const json value = json::parse(page(R"JS(
    const toast = document.querySelector('.toast');
    if (!toast) return null;
    return { background: getComputedStyle(toast).backgroundColor, composited: matchMedia('(-webkit-transform-3d)').matches };
  )JS"),
                                 nullptr, false);
  return value.is_discarded() ? json() : value;
}

TEST(LookWindow, ScreenshotStripIsOneRowOfWholePicturesOnEveryVisitAndToastsHideWhatLiesBeneath) {
  test::forget_refresh_token();
  test::run_beside_demo_service("", [](const std::string&) {
    // A refused sign-in raises an error toast over the sign-in card.
    ASSERT_TRUE(eventually([] { return test::shows(".auth-screen"); }));
    EXPECT_EQ(test::fill("Почта или имя пользователя", "demo"), "\"ok\"");
    EXPECT_EQ(test::fill("Пароль", "not-the-password"), "\"ok\"");
    EXPECT_EQ(test::press("Войти"), "\"ok\"");
    json surface;
    ASSERT_TRUE(eventually([&] { return !(surface = toast_surface()).is_null(); }));
    // Without compositing nothing is blurred behind a toast: it is opaque.
    const std::string expected = surface["composited"] == true ? "rgba(24, 33, 64, 0.88)" : "rgb(22, 31, 60)";
    EXPECT_EQ(surface["background"], expected) << surface;

    ASSERT_NO_FATAL_FAILURE(test::sign_in_as_demo());
    // The first visit loads the pictures; the second lays the page out with
    // them already at hand.
    for (int visit = 1; visit <= 2; ++visit) {
      page("location.hash = '#/games/iron-frontier';");
      json shown;
      ASSERT_TRUE(eventually([&] { return !(shown = strip()).is_null(); })) << "visit " << visit;
      EXPECT_EQ(shown, (json{{"taller", false}, {"clipped", false}, {"heights", {180}}})) << "visit " << visit;
      page("location.hash = '#/';");
      ASSERT_TRUE(eventually([] { return test::shows(".hero"); }));
    }
  });
}

}  // namespace
}  // namespace quarvel::platform
