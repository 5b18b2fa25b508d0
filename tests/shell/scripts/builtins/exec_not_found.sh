exec no_such_program_anywhere
echo not reached
