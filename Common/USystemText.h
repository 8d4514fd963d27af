// Texts about the system that messages of every deliverable share: the name of a user known
// by his uid, and the text of the last system error after what failed.
#pragma once

#include <sys/types.h>

#include <string>

// The login name of the user `uid`; empty when the system knows no name for him.
std::string UserNameOf(uid_t uid);
// `what` + ": " + the text of errno, read at the call (before anything can change it).
std::string ErrnoText(const std::string& what);
