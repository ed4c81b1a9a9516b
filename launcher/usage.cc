// The option words and the usage block.
#include <stdio.h>

#include "catalogue.h"
#include "launcher.h"

const char *const option_words[3] = { "-h", "--help", "--install_path=" };

// Plain printf, unheld: this runs before the ending signals are routed, so
// their inherited dispositions hold and there is no exit sequence to protect.
void show_usage(int flag)
{
	if (flag != 0)
		printf("\n%s", ST_ERR_INVALID_OPTION);
	printf("\n%s\n", ST_INFO_SUPPORTED_OPTION);
	printf("\t[%s<DIR>]: %s\n", option_words[2], ST_INFO_INSTALL_PATH);
	printf("\t[%s | %s]: %s\n\n", option_words[0], option_words[1],
	    ST_INFO_DISPLAY_HELP);
}
