// The header fields that only a news server or a moderator may set: what
// they say a server acts on (where an article goes, what it cancels or
// replaces, that a moderator approved it, how it came), so that nobody who
// mails a list may set them for an article, and a mail to a list needs none.
#pragma once

#include <string_view>

#include "header/classifier.h"

// The class of such a field's lines; a gateway's own classes are smaller.
constexpr int kNewsServerField = 1000;

// The rows that a gateway's classifier tries after its own.
constexpr HeaderName kNewsServerFields[] = {
    {"Newsgroups:", kNewsServerField},        {"Path:", kNewsServerField},
    {"Control:", kNewsServerField},           {"Also-Control:", kNewsServerField},
    {"Supersedes:", kNewsServerField},        {"Approved:", kNewsServerField},
    {"Xref:", kNewsServerField},              {"Injection-Info:", kNewsServerField},
    {"Injection-Date:", kNewsServerField},    {"NNTP-Posting-Host:", kNewsServerField},
    {"NNTP-Posting-Date:", kNewsServerField}, {"Followup-To:", kNewsServerField},
    {"Distribution:", kNewsServerField},
};

// What an article keeps of such a field that came in a mail: the field under
// this prefix and its own name, which no news server acts on.
constexpr std::string_view kKeptFieldPrefix = "X-Original-";
