/* libbiop_unicorn.so has no code of its own: the link pulls the engine from
   its static archive (-u uc_open) and unicorn.map exports its uc_* API. */
typedef int biop_unicorn_has_no_code_of_its_own;
