def add(a, b):
    return a + b
def main():
    t = 0
    for i in range(1, 2000001):
        t = add(t, i % 3)
    print(t)
main()
