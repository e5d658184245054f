/* md4c-render: Markdown on standard input, HTML on standard output, through md4c's HTML renderer
 * with its GitHub dialect. A peer for bench/compare-render.sh only. */

#include <md4c-html.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void write_chunk(const MD_CHAR* text, MD_SIZE size, void* out)
{
    fwrite(text, 1, size, (FILE*)out);
}

int main(void)
{
    size_t capacity = 1 << 20, size = 0;
    char* input = malloc(capacity);
    size_t read;
    while (input && (read = fread(input + size, 1, capacity - size, stdin)) > 0) {
        size += read;
        if (size == capacity) {
            capacity *= 2;
            input = realloc(input, capacity);
        }
    }
    if (!input || md_html(input, (MD_SIZE)size, write_chunk, stdout, MD_DIALECT_GITHUB, 0) != 0) {
        return 1;
    }
    free(input);
    return fflush(stdout) == 0 ? 0 : 1;
}
