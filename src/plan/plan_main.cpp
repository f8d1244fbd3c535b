// Program entry of tavrole-plan.
#include "plan/plan_cli.h"

int main(int argc, char** argv)
{
    return run_plan_command_line(argc, argv);
}
