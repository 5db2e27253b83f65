// The bar's key that makes the sentence being answered a review card by
// hand, or takes it off the cards again: Command 4 (Ctrl 4 on Linux), a key
// no practice menu uses. Its texts, shared by the controller and its tests.
#pragma once

#include "praxilune/engine/bar_constants.hpp"  // kReviewMarkKey

namespace praxilune {

namespace review_mark_text {
inline constexpr const char* kAdded = "已加入复习";
inline constexpr const char* kRemoved = "已移出复习";
// The card could not be written or removed: the learner must not believe
// it was.
inline constexpr const char* kFailed = "复习卡片保存失败";
}  // namespace review_mark_text

}  // namespace praxilune
