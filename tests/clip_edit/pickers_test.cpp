/*
 * Checks the clip editor's pickers: each open-file command is run through expect_picker_command
 * with the exact dialog request it must send (title and filter groups) and its error format, and
 * the export folder picker must send a single folder dialog with its title and return the path
 * that dialog answers.
 */
#include "clip_edit/pickers.hpp"

#include <gtest/gtest.h>

#include "support/recording_dialogs.hpp"

namespace corvane::clip_edit {
namespace {

using test_support::open_file_request;

TEST(ClipEditPickers, OpenTheirDialogAndAnswerThePathNullOrTheirRejection) {
  const test_support::PickerCommand pickers[] = {
      {"select_clip_edit_video_file", select_clip_edit_video_file,
       open_file_request("클립 편집용 영상·오디오 선택",
                         {{"영상·오디오", {"mp4", "webm", "mov", "avi", "mkv", "m4v", "mp3", "m4a", "wav"}}}),
       "파일 선택 실패: {}"},
      {"select_longform_clip_edit_asset_image_file", select_longform_clip_edit_asset_image_file,
       open_file_request("롱폼 클립 편집 씬 자료·배경 선택",
                         {{"이미지·영상", {"png", "jpg", "jpeg", "webp", "gif", "mp4", "webm", "mov", "mkv"}},
                          {"이미지", {"png", "jpg", "jpeg", "webp", "gif"}},
                          {"영상", {"mp4", "webm", "mov", "mkv"}}}),
       "파일 선택 실패: {}"},
  };
  for (const auto& picker : pickers) test_support::expect_picker_command(picker);
}

TEST(ClipEditPickers, TheExportFolderIsAFolderDialogWithItsTitle) {
  test_support::RecordingDialogs dialogs;
  // The dialog answers every request with /tmp/out, so pick_export_folder must pass that answer
  // through unchanged.
  dialogs.answer = [](const platform::DialogRequest&) { return std::optional<std::filesystem::path>("/tmp/out"); };
  EXPECT_EQ(pick_export_folder(dialogs), std::optional<std::filesystem::path>("/tmp/out"));
  platform::DialogRequest folder;
  folder.kind = platform::DialogKind::folder;
  folder.title = "저장할 폴더 선택";
  ASSERT_EQ(dialogs.requests().size(), 1u);
  // The recorded request is compared whole, so any field set beyond kind and title makes it
  // unequal.
  EXPECT_EQ(dialogs.requests()[0], folder);
}

}  // namespace
}  // namespace corvane::clip_edit
