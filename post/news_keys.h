// The keys of lst2grp.cfg that lst2grp-post reads and lst2grp does not: the
// news server to post to and how. lst2grp knows them only to tell
// listgate check that they are used.
#pragma once

#include <string_view>

constexpr std::string_view kNewsServerKeys[] = {
    "NewsServer", "NewsPort",         "NewsTLS",     "NewsCAFile", "NewsMethod",
    "NewsUser",   "NewsPasswordFile", "NewsTimeout",
};
