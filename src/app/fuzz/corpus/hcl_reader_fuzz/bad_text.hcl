x = "unterminated
y = 0755
