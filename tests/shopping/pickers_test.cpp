/*
 * Checks through expect_picker_command that the video-file picker opens one dialog filtered to six
 * video extensions and answers the path, null, or a "file select failed: {}" error.
 */
#include "shopping/pickers.hpp"

#include <gtest/gtest.h>

#include "support/recording_dialogs.hpp"

namespace corvane::shopping {
namespace {

TEST(ShoppingPickers, OpenTheirDialogAndAnswerThePathNullOrTheirRejection) {
  test_support::expect_picker_command(
      {"select_shopping_shorts_video_file", select_shopping_shorts_video_file,
       test_support::open_file_request("Shopping shorts video file",
                                       {{"Video", {"mp4", "webm", "mov", "avi", "mkv", "m4v"}}}),
       "file select failed: {}"});
}

}  // namespace
}  // namespace corvane::shopping
