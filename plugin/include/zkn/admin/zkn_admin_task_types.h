/* How well an administration command matches a task's template, and how
 * visible a task is to administrators. */
#ifndef ZKN_ADMIN_TASK_TYPES_H
#define ZKN_ADMIN_TASK_TYPES_H

/* A larger value is a better match; 3 and 4 are complete matches. */
enum zkn_task_match_strength {
    ZKN_TASK_MATCH_NONE = 0,          // the command does not start like the task
    ZKN_TASK_MATCH_INCOMPLETE = 1,    // it starts like it, words missing, wrong or extra
    ZKN_TASK_MATCH_VAGUE_OPTION = 2,  // an option abbreviation fits several options
    ZKN_TASK_MATCH_ABBREVIATED = 3,   // complete, a word or option abbreviated
    ZKN_TASK_MATCH_EXACT = 4          // complete, everything written out
};

enum zkn_task_hiding_level {
    ZKN_TASK_VISIBLE = 0,   // listed, offered among candidates
    ZKN_TASK_UNLISTED = 1,  // not listed, offered among candidates
    ZKN_TASK_HIDDEN = 2     // neither; a lone partial match is an unknown task
};

#endif
