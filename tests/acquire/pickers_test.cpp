/*
 * Runs each acquire picker through test_support::expect_picker_command. Each one is given the
 * open-file request it should show (its title and its filters by extension) and the pattern its
 * failure text should follow.
 */
#include "acquire/pickers.hpp"

#include <gtest/gtest.h>

#include "support/recording_dialogs.hpp"

namespace corvane::acquire {
namespace {

using test_support::open_file_request;

TEST(AcquirePickers, OpenTheirDialogAndAnswerThePathNullOrTheirRejection) {
  const test_support::PickerCommand pickers[] = {
      {"select_youtube_cookie_file", select_youtube_cookie_file,
       open_file_request("YouTube cookies.txt 파일 선택", {{"Cookies text", {"txt"}}}), "쿠키 파일 선택 실패: {}"},
      {"select_local_scene_image_file", select_local_scene_image_file,
       open_file_request("AI 씬 이미지 선택", {{"이미지", {"png", "jpg", "jpeg", "webp", "gif"}}}),
       "파일 선택 실패: {}"},
  };
  for (const auto& picker : pickers) test_support::expect_picker_command(picker);
}

}  // namespace
}  // namespace corvane::acquire
