// lst2grp-post: lst2grp's posting command. Reads the article that lst2grp
// handed off (or a message that it filed, with -p), checks and mends its
// header as a news server needs it, posts it over NNTP to the configured
// server and tells the mail server by its exit status what to do with the
// message.
#pragma once

// One whole run with the program's arguments; gives the exit status.
int run_poster(int argc, char** argv);
