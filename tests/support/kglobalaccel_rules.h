#pragma once
// How kglobalaccel answers setShortcut, as kglobalaccel5 (KF5 5.103) was
// seen to answer: one sequence of registrations and sets with the answers and
// keys the real service gave. The fake kglobalaccel's tests and the real
// service's desktop test both run it, so the fake cannot drift from the
// service it stands for.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace vindara::testing {

// Runs the sequence against whoever owns org.kde.kglobalaccel on
// `connection`'s bus, under a component of its own; each answer or key list
// that differs from the real service's, described. Empty when all agree.
std::vector<std::string> set_shortcut_rule_mismatches(GDBusConnection* connection);

}  // namespace vindara::testing
