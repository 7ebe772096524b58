// JSON documents from nlohmann-json, made and freed so that running out of memory is an exception
// the programs report, never an abort.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

// nlohmann-json frees an array or object that holds values through a vector it allocates, in a
// destructor, where running out of memory ends the process. Emptied from the leaves up first, a
// value needs no memory to be freed.
template <typename Json>
void releaseJson(Json& value) noexcept {
    if (value.is_array()) {
        auto& array = value.template get_ref<typename Json::array_t&>();
        for (Json& child : array) releaseJson(child);
        array.clear();
    } else if (value.is_object()) {
        auto& object = value.template get_ref<typename Json::object_t&>();
        for (auto& member : object) releaseJson(member.second);
        object.clear();
    }
}

// An object with room for this many members; also the only way to start one: operator[] on a
// null value makes it an object before it allocates the object, so that a failed allocation there
// leaves a value that cannot be freed.
//
// Room for the members: its members are kept in a vector of pairs of a const
// key and a value, which grows by copying them and freeing the old ones: room made at the start
// keeps an array or object member from being freed that way.
template <typename Json>
Json objectWith(std::size_t members) {
    Json object = Json::object();
    object.template get_ref<typename Json::object_t&>().reserve(members);
    return object;
}

// An object of scalar members, in their order, without the temporary arrays that an initializer
// list of pairs makes (and that need memory to be freed), with room for more members after them.
template <typename Json>
Json objectOf(std::initializer_list<std::pair<const char*, Json>> members, std::size_t more = 0) {
    Json object = objectWith<Json>(members.size() + more);
    for (const auto& [key, value] : members) object[key] = value;
    return object;
}

// The one way a document is written: ASCII only, bytes that are not UTF-8 as U+FFFD. The value is
// released.
template <typename Json>
std::string releasedText(Json&& value) {
    std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    releaseJson(value);
    return text;
}
