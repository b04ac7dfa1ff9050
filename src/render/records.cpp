/*
 * Turns kept clip segments into a JSON array of objects, with null for each absent frame number or
 * fps.
 */
#include "render/records.hpp"

namespace corvane::render {

Json kept_segments_json(const std::vector<ClipEditKeptSegment>& segments) {
  Json list = Json::array();
  for (const auto& s : segments) {
    Json item = Json::object();
    item["end"] = s.end;
    item["end_frame"] = s.end_frame ? Json(*s.end_frame) : Json(nullptr);
    item["fps"] = s.fps ? Json(*s.fps) : Json(nullptr);
    item["start"] = s.start;
    item["start_frame"] = s.start_frame ? Json(*s.start_frame) : Json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace corvane::render
