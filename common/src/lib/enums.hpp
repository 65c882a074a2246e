// The closed vocabularies shared with the server: wire spellings, value order and labels.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// Role names travel as plain strings so that an unknown role survives a round trip.
inline constexpr std::string_view kRoleGuest = "Guest";
inline constexpr std::string_view kRoleDeveloper = "Developer";
inline constexpr std::string_view kRoleAdministrator = "Administrator";
// The three roles, least privileged first (the order of the role checkboxes and sections).
inline constexpr std::string_view kRoles[] = {kRoleGuest, kRoleDeveloper, kRoleAdministrator};

enum class PlaytestState { Closed, Pending, Open };
enum class BuildStatus { Building, Ready, Failed };
enum class LoginStatus { Pending, Ok, Failed };
enum class AnnounceMode { Disabled, Message, Alert };
enum class AnnounceEvent {
    PlaytestOpen,
    PlaytestPending,
    PlaytestClosed,
    BuildFinished,
    BuildFailed,
    NewUser,
    UserBanned,
    UserUnbanned,
};

// Per enumeration: its name (for error texts), every value in order, and the wire spelling
// (and display label, where it has one) of each value at the same index.
template <class E>
struct EnumTraits;

template <>
struct EnumTraits<PlaytestState> {
    static constexpr std::string_view type_name = "PlaytestState";
    static constexpr std::array values{PlaytestState::Closed, PlaytestState::Pending,
                                       PlaytestState::Open};
    static constexpr std::array<std::string_view, 3> wire{"closed", "pending", "open"};
    static constexpr std::array<std::string_view, 3> labels{"Closed", "Pending", "Open"};
};

template <>
struct EnumTraits<BuildStatus> {
    static constexpr std::string_view type_name = "BuildStatus";
    static constexpr std::array values{BuildStatus::Building, BuildStatus::Ready,
                                       BuildStatus::Failed};
    static constexpr std::array<std::string_view, 3> wire{"building", "ready", "failed"};
    static constexpr std::array<std::string_view, 3> labels{"building\u2026", "ready",
                                                            "build failed"};
};

template <>
struct EnumTraits<LoginStatus> {
    static constexpr std::string_view type_name = "LoginStatus";
    static constexpr std::array values{LoginStatus::Pending, LoginStatus::Ok,
                                       LoginStatus::Failed};
    static constexpr std::array<std::string_view, 3> wire{"pending", "ok", "failed"};
};

template <>
struct EnumTraits<AnnounceMode> {
    static constexpr std::string_view type_name = "AnnounceMode";
    static constexpr std::array values{AnnounceMode::Disabled, AnnounceMode::Message,
                                       AnnounceMode::Alert};
    static constexpr std::array<std::string_view, 3> wire{"disabled", "message", "alert"};
    static constexpr std::array<std::string_view, 3> labels{"Disabled", "Message", "Alert"};
};

template <>
struct EnumTraits<AnnounceEvent> {
    static constexpr std::string_view type_name = "AnnounceEvent";
    static constexpr std::array values{
        AnnounceEvent::PlaytestOpen,  AnnounceEvent::PlaytestPending, AnnounceEvent::PlaytestClosed,
        AnnounceEvent::BuildFinished, AnnounceEvent::BuildFailed,     AnnounceEvent::NewUser,
        AnnounceEvent::UserBanned,    AnnounceEvent::UserUnbanned,
    };
    static constexpr std::array<std::string_view, 8> wire{
        "playtest_open", "playtest_pending", "playtest_closed", "build_finished",
        "build_failed",  "new_user",         "user_banned",     "user_unbanned",
    };
    static constexpr std::array<std::string_view, 8> labels{
        "Playtest opened", "Playtest pending", "Playtest closed",    "Build finished",
        "Build failed",    "New user logged in", "User banned",      "User unbanned",
    };
};

template <class E>
concept WireEnum = requires {
    EnumTraits<E>::type_name;
    EnumTraits<E>::values;
    EnumTraits<E>::wire;
};

template <class E>
concept LabelledEnum = WireEnum<E> && requires { EnumTraits<E>::labels; };

// Every value of the enumeration, in the order of the type.
template <WireEnum E>
constexpr const auto& all_values() {
    return EnumTraits<E>::values;
}

// The JSON string that stands for the value, e.g. "playtest_open".
template <WireEnum E>
constexpr std::string_view wire_name(E value) {
    return EnumTraits<E>::wire[static_cast<std::size_t>(value)];
}

// The text the interface shows for the value, e.g. "Playtest opened".
template <LabelledEnum E>
constexpr std::string_view display_label(E value) {
    return EnumTraits<E>::labels[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a wire spelling; the error names the unknown value, e.g.
// `unknown PlaytestState "opened"`.
template <WireEnum E>
Result<E> parse_wire(std::string_view text) {
    const auto& wire = EnumTraits<E>::wire;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == text) return EnumTraits<E>::values[i];
    }
    return make_error("unknown " + std::string(EnumTraits<E>::type_name) + " \"" +
                      std::string(text) + "\"");
}

}  // namespace brenmoor
