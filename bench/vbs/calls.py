import sys
def add(a, b):
    return a + b
def main(n):
    t = 0
    for i in range(1, n + 1):
        t = add(t, i % 3)
    print(t)
main(int(sys.argv[1]))
