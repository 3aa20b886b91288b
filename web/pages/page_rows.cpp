// Row and cell helpers of the administration pages.
#include "web/pages/page_rows.h"

#include "core/csv_cells.h"
#include "core/str_format.h"

str html_rows_from_map(const std::map<str, str>& rows, bool as_rows, bool highlight, bool numbered) {
    str out;
    int number = 0;
    for (const auto& row : rows) {
        str number_cell = numbered ? str_format("<td>%d</td>", ++number) : str();
        if (as_rows && highlight)
            out += str_format(
                "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
                "onMouseOut=\"this.className='normal'\">%s%s</tr>\r\n",
                &number_cell, &row.second);
        else if (as_rows)
            out += str_format("<tr>%s%s</tr>\r\n", &number_cell, &row.second);
        else
            out += str_format("%s%s\r\n", &number_cell, &row.second);
    }
    return out;
}

str csv_line(const str* row_cells, int count) {
    str line;
    for (int i = 0; i < count; i++) {
        if (i > 0) line += ';';
        line += csv_cell(row_cells[i], ';');
    }
    return line;
}
