a = 1 /* a block comment
over lines */
b = [1, [2]]
